// A stand-in for the desktop's portal object: Ask(options) answers through a Request, the
// way `mode` says. Test-only.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <utility>

namespace quenlo::portal {

// Answers Ask(options) as a portal does, in the way `mode` says.
class StandInPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quenlo.TestPortal")
  public:
    enum class Mode { AnswerFirst, OwnPath, Never, Refuse };
    explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    Mode mode = Mode::AnswerFirst;

  public Q_SLOTS:
    QDBusObjectPath Ask(const QVariantMap& options) {
        // The path is made of the caller's unique name and its token, so a caller can work it out
        // before calling: :1.42 with token t gives /org/freedesktop/portal/desktop/request/1_42/t.
        QString sender = message().service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString asked =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        switch (mode) {
            case Mode::AnswerFirst:
                respond(asked, 0);  // before the reply: the Response must not be missed
                return QDBusObjectPath(asked);
            case Mode::OwnPath: {
                const QString own = QStringLiteral("/org/freedesktop/portal/desktop/request/old/1");
                QTimer::singleShot(50, this, [this, own] { respond(own, 1); });
                return QDBusObjectPath(own);
            }
            // The call itself succeeds with a usable path; only the Response is withheld.
            case Mode::Never:
                return QDBusObjectPath(asked);
            case Mode::Refuse:
                // sendErrorReply also marks the reply as dealt with, so the empty path returned
                // below is not sent.
                sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                               QStringLiteral("not you"));
                return {};
        }
        return {};
    }

  private:
    // A Response carries a uint and a map of strings to variants, in that order; 42 is the value
    // the tests look for.
    void respond(const QString& path, uint code) {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << QVariantMap{{QStringLiteral("answer"), 42}};
        bus_.send(signal);
    }
    QDBusConnection bus_;
};

}  // namespace quenlo::portal
