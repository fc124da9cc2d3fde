// The three recording commands as desktop actions: org.freedesktop.Application on the
// session bus under the program's app id, so launchers show them and any key binding of
// any desktop can run them (`gapplication action APP_ID start`).
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace quenlo::app {

// What each method runs. The commands are the ones the buttons run.
struct ActionRoutines {
    std::function<void()> startRecording;
    std::function<void()> stopRecording;
    std::function<void()> togglePause;
    std::function<void()> raiseWindow;  // none: a run with no window (Activate is refused)
    // Runs before the routine when the caller handed over the desktop's activation token
    // (its platform-data's "activation-token"), with which the window may come forward.
    std::function<void(const QString& token)> activationToken;
};

// The platform-data a launcher passes along: the activation token of this process's own
// start (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), if it was given one.
[[nodiscard]] QVariantMap ownPlatformData();

// A second start hands over to the instance that holds `appId`: asks it to come forward
// (Activate, as a desktop application does) and returns true once it answered.
bool handOver(const QDBusConnection& bus, const QString& appId);

// The object path an app id is published at: dots become slashes, dashes underscores.
[[nodiscard]] QString objectPathFor(const QString& appId);

class DesktopActions final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    explicit DesktopActions(ActionRoutines routines);
    ~DesktopActions() override;
    DesktopActions(const DesktopActions&) = delete;
    DesktopActions& operator=(const DesktopActions&) = delete;

    enum class Offer {
        Offered,
        Unavailable,     // no session bus, or the object could not be published
        TakenByAnother,  // another instance owns the name
    };
    // Publishes the interface (with its introspection data) on `bus`, then takes the name
    // `appId`. When that fails prints one line on stderr, except when another instance
    // owns the name; the program then runs without desktop actions.
    Offer offer(const QDBusConnection& bus, const QString& appId);

  public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData);

  private:
    void takeToken(const QVariantMap& platformData);
    void forgetToken();

    ActionRoutines routines_;
    QDBusConnection bus_{QString()};
    QString appId_;
    QString path_;
    bool ownsName_ = false;
};

}  // namespace quenlo::app
