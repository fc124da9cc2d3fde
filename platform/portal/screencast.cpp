#include "platform/portal/screencast.h"

#include <fcntl.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include "platform/portal/portal_request.h"

namespace quenlo::portal {

namespace {

constexpr const char* SCREENCAST = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t SOURCE_MONITOR = 1;
constexpr std::uint32_t CURSOR_EMBEDDED = 2;
constexpr std::uint32_t PERSIST_WHILE_RUNNING = 1;
// Quick steps get a bound; Start may wait for the user, as long as the user takes.
constexpr int STEP_TIMEOUT_MS = 30000;

std::optional<QVariant> portalProperty(const QDBusConnection& bus, const char* name,
                                       QString& error) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QString::fromLatin1(SCREENCAST), QString::fromLatin1(name)});
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, STEP_TIMEOUT_MS);
    if (!reply.isValid()) {
        error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        return std::nullopt;
    }
    return reply.value().variant();
}

std::optional<std::pair<int, int>> intPair(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto arg = value.value<QDBusArgument>();
    int a = 0;
    int b = 0;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return std::make_pair(a, b);
}

// streams: a(ua{sv})
std::vector<ScreenCastStream> parseStreams(const QVariant& value) {
    std::vector<ScreenCastStream> streams;
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    const auto arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        ScreenCastStream s;
        QVariantMap props;
        arg.beginStructure();
        arg >> s.node >> props;
        arg.endStructure();
        s.position = intPair(props.value(QStringLiteral("position")));
        s.size = intPair(props.value(QStringLiteral("size")));
        streams.push_back(s);
    }
    arg.endArray();
    return streams;
}

ScreenCastGrant failed(ScreenCastOutcome outcome, const QString& step, const PortalResponse& r) {
    ScreenCastGrant g;
    g.outcome = outcome;
    g.detail = r.error.isEmpty() ? QStringLiteral("%1 ended with response %2").arg(step).arg(r.code)
                                 : step + QStringLiteral(": ") + r.error;
    return g;
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QString restoreToken)
    : bus_(std::move(bus)), restoreToken_(std::move(restoreToken)) {}

ScreenCastPortal::~ScreenCastPortal() { close(); }

void ScreenCastPortal::close() {
    if (session_.isEmpty()) {
        return;
    }
    bus_.call(QDBusMessage::createMethodCall(QString::fromLatin1(PORTAL_SERVICE), session_,
                                             QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")),
              QDBus::NoBlock);
    session_.clear();
}

ScreenCastGrant ScreenCastPortal::open() {
    close();
    ScreenCastGrant g;
    if (!bus_.isConnected()) {
        g.outcome = ScreenCastOutcome::NoPortal;
        g.detail = QStringLiteral("no session bus");
        return g;
    }
    QString error;
    const std::optional<QVariant> version = portalProperty(bus_, "version", error);
    if (!version) {
        g.outcome = ScreenCastOutcome::NoPortal;
        g.detail = error;
        return g;
    }
    const std::uint32_t cursorModes =
        portalProperty(bus_, "AvailableCursorModes", error).value_or(QVariant(0U)).toUInt();
    const QString iface = QString::fromLatin1(SCREENCAST);

    const PortalResponse created =
        callWithResponse(bus_, iface, QStringLiteral("CreateSession"), {},
                         {{QStringLiteral("session_handle_token"), newToken()}}, STEP_TIMEOUT_MS);
    if (!created.ok()) {
        return failed(ScreenCastOutcome::Failed, QStringLiteral("CreateSession"), created);
    }
    session_ = created.results.value(QStringLiteral("session_handle")).toString();
    const QDBusObjectPath session(session_);

    QVariantMap select{{QStringLiteral("types"), SOURCE_MONITOR},
                       {QStringLiteral("multiple"), true}};
    if ((cursorModes & CURSOR_EMBEDDED) != 0) {
        select.insert(QStringLiteral("cursor_mode"), CURSOR_EMBEDDED);
    }
    if (version->toUInt() >= 4) {
        select.insert(QStringLiteral("persist_mode"), PERSIST_WHILE_RUNNING);
        if (!restoreToken_.isEmpty()) {
            select.insert(QStringLiteral("restore_token"), restoreToken_);
        }
    }
    const PortalResponse selected =
        callWithResponse(bus_, iface, QStringLiteral("SelectSources"),
                         {QVariant::fromValue(session)}, select, STEP_TIMEOUT_MS);
    if (!selected.ok()) {
        close();
        return failed(selected.code == 1 ? ScreenCastOutcome::Refused : ScreenCastOutcome::Failed,
                      QStringLiteral("SelectSources"), selected);
    }

    const PortalResponse started = callWithResponse(
        bus_, iface, QStringLiteral("Start"), {QVariant::fromValue(session), QString()}, {}, -1);
    if (!started.ok()) {
        close();
        return failed(started.code == 1 ? ScreenCastOutcome::Refused : ScreenCastOutcome::Failed,
                      QStringLiteral("Start"), started);
    }
    if (started.results.contains(QStringLiteral("restore_token"))) {
        restoreToken_ = started.results.value(QStringLiteral("restore_token")).toString();
    }
    g.streams = parseStreams(started.results.value(QStringLiteral("streams")));
    if (g.streams.empty()) {
        close();
        g.outcome = ScreenCastOutcome::Failed;
        g.detail = QStringLiteral("the portal started a cast without streams");
        return g;
    }

    QDBusMessage openRemote = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH), iface,
        QStringLiteral("OpenPipeWireRemote"));
    openRemote.setArguments({QVariant::fromValue(session), QVariantMap()});
    const QDBusReply<QDBusUnixFileDescriptor> remote =
        bus_.call(openRemote, QDBus::Block, STEP_TIMEOUT_MS);
    if (!remote.isValid() || !remote.value().isValid()) {
        close();
        g.streams.clear();
        g.outcome = ScreenCastOutcome::Failed;
        g.detail = QStringLiteral("OpenPipeWireRemote: ") + remote.error().message();
        return g;
    }
    // The reply's descriptor is closed with it: keep a copy of our own.
    g.remote = gif::UniqueFd(fcntl(remote.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3));
    if (!g.remote.valid()) {
        close();
        g.streams.clear();
        g.outcome = ScreenCastOutcome::Failed;
        g.detail = QStringLiteral("cannot keep the PipeWire connection");
        return g;
    }
    g.outcome = ScreenCastOutcome::Granted;
    return g;
}

}  // namespace quenlo::portal
