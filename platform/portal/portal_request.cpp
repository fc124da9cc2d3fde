/*
 * Turns portal calls into callbacks. A request listens on a path computed from its own token,
 * makes the call, then takes whichever comes first: the Response signal, a call error or the
 * deadline. All three end in finish(), which lets only the first through and runs the callback
 * last. Calls whose reply already is the answer go through callPortal(), and property reads are
 * built on that. Pending work hangs off an owner QObject, so deleting the owner drops the
 * callback.
 */
#include "platform/portal/portal_request.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <atomic>
#include <utility>

namespace quenlo::portal {

namespace {
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
}  // namespace

// The process id and a counter raised before use make the token: process 4242 gets "quenlo4242_1",
// then "quenlo4242_2". The counter is atomic, so two threads can't draw the same number.
QString newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("quenlo%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// The sender's unique name without the colon, dots as underscores.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // For the unique name ":1.42" and the token "quenlo4242_1" the path ends in
    // "request/1_42/quenlo4242_1".
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

PortalRequest::PortalRequest(QDBusConnection bus, QString path, Done done, QObject* owner)
    : QObject(owner), bus_(std::move(bus)), path_(std::move(path)), done_(std::move(done)) {
    // The timer is only set up here; send() starts it, and only for a bounded wait.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (handed_) {
            // Given up waiting: take the question (a dialog, say) off the screen.
            bus_.call(QDBusMessage::createMethodCall(QString::fromLatin1(PORTAL_SERVICE), path_,
                                                     kRequest, QStringLiteral("Close")),
                      QDBus::NoBlock);
        }
        // Passing handed_ on as `sent` lets the caller tell a call that was accepted but not
        // answered from one that got no reply at all.
        finish({2, {}, QStringLiteral("no answer from the portal"), {}, handed_});
    });
}

PortalRequest::~PortalRequest() { subscribe(false); }

// Connects or disconnects for the current path_, so the old path must be dropped before path_
// changes.
void PortalRequest::subscribe(bool on) {
    if (path_.isEmpty()) {
        return;
    }
    const QString service = QString::fromLatin1(PORTAL_SERVICE);
    const QString signal = QStringLiteral("Response");
    if (on) {
        bus_.connect(service, path_, kRequest, signal, this, SLOT(onResponse(uint, QVariantMap)));
    } else {
        bus_.disconnect(service, path_, kRequest, signal, this,
                        SLOT(onResponse(uint, QVariantMap)));
    }
}

PortalRequest* PortalRequest::send(const QDBusConnection& bus, const QString& interface,
                                   const QString& method, QVariantList arguments,
                                   QVariantMap options, int timeoutMs, QObject* owner, Done done) {
    const QString token = newToken();
    // Replaces a handle_token the caller may have put in, since the path listened on is derived
    // from this one.
    options.insert(QStringLiteral("handle_token"), token);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the owner deletes it, or it itself
    auto* request = new PortalRequest(bus, requestPath(bus, token), std::move(done), owner);
    if (!bus.isConnected()) {
        // Queued, so that `done` runs after send() has returned here too; with the request as
        // context, deleting it first cancels the call.
        QMetaObject::invokeMethod(
            request,
            [request] {
                request->finish({2, {}, QStringLiteral("no session bus"), {}, false});
            },
            Qt::QueuedConnection);
        return request;
    }
    request->subscribe(true);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH), interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    // The watcher is a child of the request, so the reply is ignored once the request is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request,
            [request](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    request->finish({2, {}, reply.error().message(), reply.error().name(), false});
                    return;
                }
                request->handed_ = true;
                request->follow(reply.value().path());
            });
    // The time runs from the sending of the call, not from its acceptance; a negative bound leaves
    // the timer stopped.
    if (timeoutMs >= 0) {
        request->deadline_.start(timeoutMs);
    }
    return request;
}

// The Response can overtake the method's reply; answered_ is then already set and there is nothing
// left to listen for.
void PortalRequest::follow(const QString& path) {
    // Portals older than the handle_token convention choose their own path.
    if (answered_ || path.isEmpty() || path == path_) {
        return;
    }
    subscribe(false);
    path_ = path;
    subscribe(true);
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
    finish({code, results, {}, {}, true});
}

// `done` is moved out and called last because it may delete the owner, and this request with it:
// no member may be touched after that call.
void PortalRequest::finish(const PortalResponse& response) {
    if (answered_) {
        return;
    }
    answered_ = true;
    deadline_.stop();
    subscribe(false);
    const Done done = std::exchange(done_, nullptr);
    deleteLater();
    if (done) {
        done(response);
    }
}

void callPortal(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs, QObject* owner,
                std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), owner);
    // An error or a time-out also arrives as a message, so `done` has to look at its type before
    // reading arguments.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         done(w->reply());
                     });
}

void readPortalProperty(const QDBusConnection& bus, const QString& interface, const QString& name,
                        QObject* owner, std::function<void(const QVariant&, const QString&)> done) {
    constexpr int kReadTimeoutMs = 10000;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({interface, name});
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            owner, [done = std::move(done)] { done({}, QStringLiteral("no session bus")); },
            Qt::QueuedConnection);
        return;
    }
    callPortal(bus, get, kReadTimeoutMs, owner,
               [done = std::move(done)](const QDBusMessage& reply) {
                   if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                       done({}, reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
                       return;
                   }
                   // Properties.Get wraps the value in a D-Bus variant, which is taken off here so
                   // that callers get the plain value.
                   done(reply.arguments().constFirst().value<QDBusVariant>().variant(), {});
               });
}

// An empty path is ignored, so callers needn't check whether a session was ever created.
void closeSession(const QDBusConnection& bus, const QString& sessionPath) {
    if (sessionPath.isEmpty() || !bus.isConnected()) {
        return;
    }
    bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(PORTAL_SERVICE), sessionPath,
                                            QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")),
             QDBus::NoBlock);
}

}  // namespace quenlo::portal
