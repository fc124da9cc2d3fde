// The pieces every xdg-desktop-portal client shares, all asynchronous: a call answered
// through a Request object (its Response subscribed to before the call, so a quick answer is
// never missed, and followed to the path an older portal picks), a plain call, a property
// read, and closing a session. Nothing here waits: answers come later on the UI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace quenlo::portal {

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

struct PortalResponse {
    // The portal's code: 0 success, 1 cancelled by the user, 2 ended otherwise. A D-Bus error
    // or a time-out gives 2 with `error` filled; `sent` is false when the call itself failed.
    std::uint32_t code = 2;
    QVariantMap results;
    QString error;      // the D-Bus error's message, or what went wrong
    QString errorName;  // the D-Bus error's name, if it was one
    bool sent = true;
    [[nodiscard]] bool ok() const { return code == 0; }
};

// A token unique within this process, usable as a handle_token or session_handle_token.
QString newToken();

// Where the portal puts the Request object for `token` of a call from `bus`.
QString requestPath(const QDBusConnection& bus, const QString& token);

// One call of a portal method that answers through a Request. A child of `owner`: deleting
// the owner (or the request) before the answer cancels it, and `done` is then never called.
class PortalRequest final : public QObject {
    Q_OBJECT
  public:
    using Done = std::function<void(const PortalResponse&)>;

    // Calls `method` of `interface` on the portal with `arguments` followed by `options`, to
    // which a fresh handle_token is added. `timeoutMs` < 0 waits as long as the user takes (a
    // permission dialog); past a bound the question is taken back (Request.Close). `done`
    // runs once, from the event loop, never inside send().
    static PortalRequest* send(const QDBusConnection& bus, const QString& interface,
                               const QString& method, QVariantList arguments, QVariantMap options,
                               int timeoutMs, QObject* owner, Done done);
    ~PortalRequest() override;
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

  private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);

  private:
    PortalRequest(QDBusConnection bus, QString path, Done done, QObject* owner);
    void follow(const QString& path);
    void finish(const PortalResponse& response);
    void subscribe(bool on);

    QDBusConnection bus_;
    QString path_;
    Done done_;
    QTimer deadline_;
    bool answered_ = false;
    bool handed_ = false;  // the portal accepted the call: the Request exists
};

// A plain method call to the portal; `done` gets the reply or the error, later. Cancelled
// with `owner`.
void callPortal(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs, QObject* owner,
                std::function<void(const QDBusMessage&)> done);

// Reads property `name` of `interface` on the portal object; an invalid QVariant and the
// error's text when there is none (no portal, or one without that interface).
void readPortalProperty(const QDBusConnection& bus, const QString& interface, const QString& name,
                        QObject* owner, std::function<void(const QVariant&, const QString&)> done);

// Ends a portal session; fire and forget.
void closeSession(const QDBusConnection& bus, const QString& sessionPath);

}  // namespace quenlo::portal
