// platform::Hotkeys through the desktop's org.freedesktop.portal.GlobalShortcuts (Wayland
// desktops, where no program may grab keys itself): one portal session holds every
// registered key, the desktop binds them, and each Activated signal is delivered as a
// press.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace quenlo::portal {

// The portal's name for a key with modifier flags (1 Alt, 2 Control, 4 Shift, 8 Win),
// e.g. "CTRL+F2"; empty when the key is not a function key 112 (F1) to 135 (F24) or a
// flag is unknown.
[[nodiscard]] std::string triggerFor(std::uint32_t modifiers, std::uint32_t key);

namespace detail {

// A portal request's one Response signal, subscribed to before the call that makes it;
// deletes itself once answered.
class PendingRequest final : public QObject {
    Q_OBJECT
  public:
    using Done = std::function<void(std::uint32_t, const QVariantMap&)>;

    // A child of `parent`, so a request still open at program end goes with it.
    PendingRequest(QDBusConnection bus, QString path, Done done, QObject* parent);
    ~PendingRequest() override;
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // The portal named another handle than the one asked for (older portals do).
    void moveTo(const QString& path);
    // Calls `done` once, then deletes this later.
    void finish(std::uint32_t response, const QVariantMap& results);

  private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

  private:
    QDBusConnection bus_;
    QString path_;
    Done done_;
};

}  // namespace detail

class GlobalShortcuts final : public QObject, public platform::Hotkeys {
    Q_OBJECT
  public:
    // Called on the UI thread, once per press (not for its repeats): (label, id, 0).
    using Delivery =
        std::function<void(std::uint64_t label, std::int32_t first, std::int32_t second)>;

    // How the desktop's shortcut settings list a key: a stable id and a description.
    struct Name {
        std::uint32_t key = 0;
        std::string id;
        std::string description;
    };

    // `names` names the keys the program registers; others are listed by their trigger.
    // `appId` is the bus name the program's first instance holds (see sessionToken).
    GlobalShortcuts(QDBusConnection bus, QString appId, std::vector<Name> names, Delivery deliver);
    ~GlobalShortcuts() override;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // True when the session bus has the portal with GlobalShortcuts (asks it once).
    [[nodiscard]] bool available();

    // Returns an id at once; the keys registered in one turn of the event loop are bound
    // together after it. Without the portal, or while another instance of the program
    // holds `appId`, prints one line on stderr (once) and returns 0.
    std::int32_t registerKey(std::uint64_t window, std::uint64_t label, std::uint32_t modifiers,
                             std::uint32_t key) override;

  private Q_SLOTS:
    void onActivated(const QDBusMessage& signal);
    void onDeactivated(const QDBusMessage& signal);

  private:
    struct Registration {
        std::int32_t id = 0;
        std::uint64_t label = 0;
        QString shortcutId;
        QString description;
        QString trigger;
        // Held since the last activation: the desktop repeats Activated while the key is
        // held, and sends Deactivated once at its release.
        bool down = false;
        std::chrono::steady_clock::time_point lastActivated;
    };
    [[nodiscard]] Registration* registrationFor(const QDBusMessage& signal);

    void bindAll();
    void createSession();
    void bindShortcuts();
    // Reads the bound keys back and says them on stderr; with `thenBind`, asks the desktop
    // to bind what has no key first.
    void listShortcuts(bool thenBind);
    // Sends `method` of the GlobalShortcuts interface and calls `done` with the request's
    // response (0 = success) and results. `arguments` lead the options, which get a token.
    void request(const QString& method, QVariantList arguments, QVariantMap options,
                 std::function<void(std::uint32_t, const QVariantMap&)> done);
    [[nodiscard]] QVariant shortcutList() const;
    [[nodiscard]] QString sessionToken() const;
    // available(), and no other instance holds the app id; says on stderr why not, once.
    [[nodiscard]] bool usable();

    QDBusConnection bus_;
    QString appId_;
    std::vector<Name> names_;
    Delivery deliver_;
    std::vector<Registration> registrations_;
    QString session_;
    int available_ = -1;  // not asked yet
    bool bindQueued_ = false;
    int usable_ = -1;
    std::int32_t nextId_ = 1;
};

}  // namespace quenlo::portal
