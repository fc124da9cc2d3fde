// One call of an xdg-desktop-portal method that answers through a Request object: the
// Response signal is subscribed to before the call, so a quick answer is never missed.
// Generic over the portal interface, so every portal client can use it.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quenlo::portal {

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

struct PortalResponse {
    // The portal's code: 0 success, 1 cancelled by the user, 2 ended otherwise. A D-Bus error
    // or a time-out gives 2 with `error` filled.
    std::uint32_t code = 2;
    QVariantMap results;
    QString error;
    [[nodiscard]] bool ok() const { return code == 0; }
};

// Calls `method` of `interface` on the portal with `arguments` followed by `options`, to which a
// fresh handle_token is added, and waits in a nested event loop for the Response. `timeoutMs` < 0
// waits as long as the user takes (a permission dialog).
PortalResponse callWithResponse(const QDBusConnection& bus, const QString& interface,
                                const QString& method, const QList<QVariant>& arguments,
                                QVariantMap options, int timeoutMs);

// A token unique within this process, usable as a handle_token or session_handle_token.
QString newToken();

// Where the portal puts the Request object for `token` of a call from `bus`.
QString requestPath(const QDBusConnection& bus, const QString& token);

// (Un)subscribes `receiver`'s slot onResponse(uint, QVariantMap) to the Response of the
// Request at `path`.
bool subscribeResponse(QDBusConnection bus, const QString& path, QObject* receiver);
void unsubscribeResponse(QDBusConnection bus, const QString& path, QObject* receiver);

// Receives one Response signal; public only for the meta-object system.
class ResponseCatcher final : public QObject {
    Q_OBJECT
  public:
    bool answered = false;
    PortalResponse response;
  Q_SIGNALS:
    void done();
  public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);
};

}  // namespace quenlo::portal
