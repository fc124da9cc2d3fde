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

class GlobalShortcuts final : public QObject, public platform::Hotkeys {
    Q_OBJECT
  public:
    // How the desktop's shortcut settings list a key: a stable id and a description.
    using Name = platform::ShortcutName;

    // Called on the UI thread just before the press it came with: the token the desktop
    // gave with an activation, which lets the program raise its window; then with an empty
    // one after the press.
    using TokenDelivery = std::function<void(const QString& activationToken)>;

    // Whether the session bus has the portal with GlobalShortcuts: `done` gets the answer
    // later, on the UI thread (or never, once `owner` has gone).
    static void probe(const QDBusConnection& bus, QObject* owner, std::function<void(bool)> done);

    // `names` names the keys the program registers; others are listed by their trigger.
    // `appId` is the bus name the program's first instance holds (see sessionToken).
    // `available`: what probe() answered.
    GlobalShortcuts(QDBusConnection bus, QString appId, std::vector<Name> names, bool available,
                    platform::HotkeyDelivery deliver, TokenDelivery tokens = {});
    ~GlobalShortcuts() override;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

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
    // response (0 = success; kNotSent when the call failed, said on stderr) and results.
    // `arguments` lead the options, which get a token.
    void request(const QString& method, QVariantList arguments, QVariantMap options,
                 std::function<void(std::uint32_t, const QVariantMap&)> done);
    [[nodiscard]] QVariant shortcutList() const;
    [[nodiscard]] QString sessionToken() const;
    // available_, and no other instance holds the app id; says on stderr why not, once.
    [[nodiscard]] bool usable();

    QDBusConnection bus_;
    QString appId_;
    std::vector<Name> names_;
    platform::HotkeyDelivery deliver_;
    TokenDelivery tokens_;
    std::vector<Registration> registrations_;
    QString session_;
    bool available_ = false;
    bool bindQueued_ = false;
    int usable_ = -1;
    std::int32_t nextId_ = 1;
};

}  // namespace quenlo::portal
