/*
 * Publishes an object on a D-Bus connection and turns the calls it receives into the routines
 * given at construction. offer() puts the object in place and then claims the name; a process that
 * finds the name taken can use handOver() to call Activate on the owner, at the path both derive
 * from the app id. A command hands over the caller's activation token, runs its routine and then
 * clears the token. path_ and ownsName_ record how far offer() got, and the destructor undoes just
 * that much.
 */
#include "app/desktop_actions.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <utility>

#include "platform/complain.h"

namespace quenlo::app {

using platform::complain;

// "org.example.my-app" becomes "/org/example/my_app". Publisher and caller must agree on this
// result, or handOver() would reach the owner's name but not its object.
QString objectPathFor(const QString& appId) {
    QString path = QLatin1Char('/') + appId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // D-Bus allows only letters, digits and underscores between the slashes, so a dash would make
    // the path invalid.
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

DesktopActions::DesktopActions(ActionRoutines routines) : routines_(std::move(routines)) {}

// Undone in the reverse order of offer(): the name goes first, so no caller finds it with no
// object behind it.
DesktopActions::~DesktopActions() {
    if (ownsName_) {
        bus_.unregisterService(appId_);
    }
    if (!path_.isEmpty()) {
        bus_.unregisterObject(path_);
    }
}

DesktopActions::Offer DesktopActions::offer(const QDBusConnection& bus, const QString& appId) {
    if (!bus.isConnected()) {
        complain(QStringLiteral("no session bus (%1); the desktop actions are off")
                     .arg(bus.lastError().message()));
        return Offer::Unavailable;
    }
    bus_ = bus;
    appId_ = appId;
    const QString path = objectPathFor(appId);
    if (!bus_.registerObject(path, this, QDBusConnection::ExportAllSlots)) {
        complain(QStringLiteral("cannot publish %1 on the session bus; the desktop actions are off")
                     .arg(path));
        return Offer::Unavailable;
    }
    // Set only once the object is registered, so a path that is not empty means there is something
    // to withdraw.
    path_ = path;
    // The object is in place before the name appears, so a call queued for the name
    // (a desktop action that started the program) finds it.
    if (!bus_.registerService(appId)) {
        // Without the name the object is withdrawn at once, and the cleared path keeps the
        // destructor from doing it again.
        bus_.unregisterObject(path_);
        path_.clear();
        QDBusConnectionInterface* names = bus_.interface();
        // registerService() answers false both for a name in use and for a failed request; a
        // current owner tells the two apart.
        if (names != nullptr && !names->serviceOwner(appId).value().isEmpty()) {
            return Offer::TakenByAnother;
        }
        complain(QStringLiteral("cannot take the name %1 on the session bus; the desktop "
                                "actions are off")
                     .arg(appId));
        return Offer::Unavailable;
    }
    ownsName_ = true;
    return Offer::Offered;
}

QVariantMap ownPlatformData() {
    QVariantMap data;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) {
        data.insert(QStringLiteral("activation-token"), token);
    }
    const QString startup = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), startup);
    }
    return data;
}

bool handOver(const QDBusConnection& bus, const QString& appId) {
    constexpr int kAnswerMs = 10000;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId, objectPathFor(appId), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    activate << ownPlatformData();
    // Nothing else to do meanwhile: no window exists yet, and none will.
    const QDBusMessage reply = bus.call(activate, QDBus::Block, kAnswerMs);
    // A timeout and a refusal both arrive as an error message, including the one Activate sends
    // when the owner has no window. Each gives false, so the caller goes on by itself.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        complain(QStringLiteral("%1 is owned by another instance on the session bus, which "
                                "does not answer (%2); this one runs without the desktop actions")
                     .arg(appId, reply.errorMessage()));
        return false;
    }
    return true;
}

void DesktopActions::forgetToken() {
    // Good for this command alone: a later one comes with its own, or none.
    if (routines_.activationToken) {
        // takeToken() never passes an empty token, so here an empty one can only mean "clear it".
        routines_.activationToken(QString());
    }
}

void DesktopActions::takeToken(const QVariantMap& platformData) {
    // A missing key gives an invalid variant, which reads as an empty string, so absent and empty
    // tokens are treated alike.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty() && routines_.activationToken) {
        routines_.activationToken(token);
    }
}

void DesktopActions::Activate(const QVariantMap& platformData) {
    // A recording from the command line holds the name: no window to bring, and a second
    // start must not hand over to it.
    if (!routines_.raiseWindow) {
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("a recording from the command line holds the name; it "
                                      "has no window"));
        return;
    }
    takeToken(platformData);
    routines_.raiseWindow();
    forgetToken();
}

void DesktopActions::Open(const QStringList& /*uris*/, const QVariantMap& /*platformData*/) {
    sendErrorReply(QDBusError::NotSupported, QStringLiteral("Quenlo opens no files"));
}

void DesktopActions::ActivateAction(const QString& name, const QVariantList& parameter,
                                    const QVariantMap& platformData) {
    // Points into routines_ and stays null for an unknown name. The three command routines must be
    // set, since the call at the end does not check them.
    const std::function<void()>* routine = nullptr;
    if (name == QLatin1String("start")) {
        routine = &routines_.startRecording;
    } else if (name == QLatin1String("stop")) {
        routine = &routines_.stopRecording;
    } else if (name == QLatin1String("pause")) {
        routine = &routines_.togglePause;
    }
    if (routine == nullptr) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no action named '%1'").arg(name));
        return;
    }
    if (!parameter.isEmpty()) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("the action '%1' takes no parameter").arg(name));
        return;
    }
    // Answered first: the command may open the save dialog, and the caller should not wait
    // on the user.
    setDelayedReply(true);
    // With the delayed reply set, Qt sends none of its own, so this is the only answer. It says
    // the command was accepted, not how it went; an error can no longer be reported after it.
    connection().send(message().createReply());
    takeToken(platformData);
    (*routine)();
    forgetToken();
}

}  // namespace quenlo::app
