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
    std::function<void()> raiseWindow;
};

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

    // Publishes the interface on `bus` and takes the name `appId`. When that fails (no
    // session bus, or another instance owns the name) prints one line on stderr and
    // returns false; the program then runs without desktop actions.
    bool offer(const QDBusConnection& bus, const QString& appId);

  public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData);

  private:
    ActionRoutines routines_;
    QDBusConnection bus_{QString()};
    QString appId_;
    QString path_;
    bool ownsName_ = false;
};

}  // namespace quenlo::app
