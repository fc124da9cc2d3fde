#include "platform/portal/portal_request.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

namespace quenlo::portal {

QString newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("quenlo%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

void ResponseCatcher::onResponse(uint code, const QVariantMap& results) {
    if (answered) {
        return;
    }
    answered = true;
    response.code = code;
    response.results = results;
    Q_EMIT done();
}

// The sender's unique name without the colon, dots as underscores.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

bool subscribeResponse(QDBusConnection bus, const QString& path, QObject* receiver) {
    return bus.connect(QString::fromLatin1(PORTAL_SERVICE), path,
                       QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                       receiver, SLOT(onResponse(uint, QVariantMap)));
}

void unsubscribeResponse(QDBusConnection bus, const QString& path, QObject* receiver) {
    bus.disconnect(QString::fromLatin1(PORTAL_SERVICE), path,
                   QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                   receiver, SLOT(onResponse(uint, QVariantMap)));
}

PortalResponse callWithResponse(const QDBusConnection& bus, const QString& interface,
                                const QString& method, const QList<QVariant>& arguments,
                                QVariantMap options, int timeoutMs) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString path = requestPath(bus, token);
    ResponseCatcher catcher;
    if (!subscribeResponse(bus, path, &catcher)) {
        return {2, {}, QStringLiteral("cannot subscribe to the portal's response")};
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH), interface, method);
    QList<QVariant> all = arguments;
    all.append(options);
    call.setArguments(all);

    QEventLoop loop;
    QObject::connect(&catcher, &ResponseCatcher::done, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    PortalResponse failure;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            failure.error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
            loop.quit();
            return;
        }
        // Portals older than the handle_token convention choose their own path.
        const QString actual = reply.value().path();
        if (actual != path && !catcher.answered) {
            unsubscribeResponse(bus, path, &catcher);
            path = actual;
            subscribeResponse(bus, path, &catcher);
        }
    });
    if (timeoutMs >= 0) {
        deadline.start(timeoutMs);
    }
    loop.exec();
    unsubscribeResponse(bus, path, &catcher);
    if (catcher.answered) {
        return catcher.response;
    }
    if (watcher.isFinished() && !watcher.isError()) {
        // Given up waiting: take the question (a dialog, say) off the screen.
        bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(PORTAL_SERVICE), path,
                                                QStringLiteral("org.freedesktop.portal.Request"),
                                                QStringLiteral("Close")),
                 QDBus::NoBlock);
    }
    if (failure.error.isEmpty()) {
        failure.error = QStringLiteral("no answer from the portal");
    }
    return failure;
}

}  // namespace quenlo::portal
