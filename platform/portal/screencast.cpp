/*
 * Asks the desktop's ScreenCast portal for monitors to record and hands the caller a PipeWire
 * descriptor with the list of streams. open() starts a chain in which next() sends one call and
 * returns; the call's callback stores what later steps need in members and starts the following
 * step. A chain ends in grant() or fail(), which pass the result to the caller's callback, while
 * close() or another open() drops it unanswered. The objects of one asking hang on asking_, so
 * replacing that object cancels what is pending. A restore token lets a later asking skip the
 * dialog, and one the desktop turns down leads to a single fresh asking without it.
 */
#include "platform/portal/screencast.h"

#include <fcntl.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <cstdio>
#include <utility>

#include "platform/portal/portal_request.h"
#include "platform/portal/restore_token.h"

namespace quenlo::portal {

namespace {

constexpr const char* SCREENCAST = "org.freedesktop.portal.ScreenCast";
// The constants sent as options are std::uint32_t on purpose: QVariant keeps the type, and QtDBus
// marshals it as D-Bus type u, where a plain int would go out as i.
constexpr std::uint32_t SOURCE_MONITOR = 1;
constexpr std::uint32_t CURSOR_EMBEDDED = 2;
constexpr std::uint32_t PERSIST_WHILE_RUNNING = 1;
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;
// Quick steps get a bound; Start may wait for the user (the caller bounds the whole asking).
constexpr int STEP_TIMEOUT_MS = 10000;

// Reads a D-Bus structure of two ints, such as (1920,1080). A property missing from the map
// arrives as an invalid QVariant, which cannot convert, so it gives nullopt rather than a pair of
// zeros.
std::optional<std::pair<int, int>> intPair(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    // Must be const: the const overloads of beginStructure() read, the others write.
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
    // A value that is not a D-Bus argument, including a missing one, gives an empty list, which
    // the Start step treats as a failure.
    std::vector<ScreenCastStream> streams;
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    const auto arg = value.value<QDBusArgument>();
    arg.beginArray();
    // The elements have to be read in wire order, node before properties, with each structure
    // closed before the next atEnd() test.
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

}  // namespace

// Sends nothing until open(). A non-empty token given here takes precedence over the kept file,
// which open() then does not read.
ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QString restoreToken, bool remember)
    : bus_(std::move(bus)), restoreToken_(std::move(restoreToken)), remember_(remember) {}

// Drops the token from memory only; a kept file stays on disk until forgetPermission() removes it
// or a new grant replaces it.
void ScreenCastPortal::askAgain() {
    restoreToken_.clear();
    loaded_ = true;  // not read back in this run
}

void ScreenCastPortal::forgetPermission() {
    askAgain();
    if (remember_) {
        if (const std::error_code error = forgetRestoreToken()) {
            std::fprintf(stderr, "quenlo: cannot remove the kept screen cast permission %s: %s\n",
                         restoreTokenPath().c_str(), error.message().c_str());
        }
    }
}

// The token in memory is replaced even when nothing is kept on disk, so another open() in this run
// can use it. A failed save is only reported and does not spoil the grant.
void ScreenCastPortal::keepToken(const QString& token) {
    restoreToken_ = token;
    QString error;
    if (remember_ && !saveRestoreToken(token, error)) {
        std::fprintf(stderr, "quenlo: cannot keep the screen cast permission in %s: %s\n",
                     restoreTokenPath().c_str(), error.toLocal8Bit().constData());
    }
}

ScreenCastPortal::~ScreenCastPortal() { close(); }

// Abandons an asking without calling its callback, or ends the session of a cast already granted.
// open() and the destructor both rely on it.
void ScreenCastPortal::close() {
    asking_.reset();  // no answer of an earlier asking arrives after this
    done_ = nullptr;
    streams_.clear();
    closeSession(bus_, session_);
    session_.clear();
}

void ScreenCastPortal::open(Done done) {
    close();
    // The file is read at most once per object, and not at all after askAgain(), which sets
    // loaded_ while leaving the token empty.
    if (remember_ && !loaded_ && restoreToken_.isEmpty()) {
        restoreToken_ = loadRestoreToken();
    }
    loaded_ = true;
    restoring_ = false;
    // Set only after close(), which clears done_.
    done_ = std::move(done);
    asking_ = std::make_unique<QObject>();
    next(Step::Version);
}

// Ends the asking with an error and closes its session. The callback is moved out first and called
// last, when the members are already reset, so it may itself call open() again.
void ScreenCastPortal::fail(ScreenCastOutcome outcome, const QString& detail) {
    ScreenCastGrant g;
    g.outcome = outcome;
    g.detail = detail;
    const Done done = std::exchange(done_, nullptr);
    // The answer may come from a request the asking owns: it goes once the call is over.
    asking_.release()->deleteLater();
    streams_.clear();
    closeSession(bus_, session_);
    session_.clear();
    if (done) {
        done(std::move(g));
    }
}

// Unlike fail(), leaves session_ open, because the cast lives as long as its session; close() ends
// it later.
void ScreenCastPortal::grant(files::UniqueFd remote) {
    ScreenCastGrant g;
    g.outcome = ScreenCastOutcome::Granted;
    g.remote = std::move(remote);
    g.streams = std::exchange(streams_, {});
    const Done done = std::exchange(done_, nullptr);
    asking_.release()->deleteLater();
    if (done) {
        done(std::move(g));
    }
}

void ScreenCastPortal::next(Step step) {
    const QString iface = QString::fromLatin1(SCREENCAST);
    QObject* owner = asking_.get();
    // Shared by the steps answered through a Request. The callbacks hold a copy, since they run
    // after next() has returned, so it captures `this` and no local.
    const auto failedStep = [this](const QString& name, const PortalResponse& r) {
        if (r.code == 1 || restoring_) {
            // No: asked again next time. A token the desktop no longer takes: asked at once.
            const bool retry = r.code != 1 && restoring_;
            forgetPermission();
            // Happens once at most. With a token sent and code 2 returned, forgetPermission()
            // empties the token and open() resets restoring_; the second pass has no token to
            // send, so restoring_ stays false and another code 2 goes to fail().
            if (retry) {
                std::fprintf(stderr,
                             "quenlo: the desktop did not take the kept screen cast permission "
                             "(%s ended with %u); asking again\n",
                             name.toLocal8Bit().constData(), r.code);
                // Taken out before open(), whose close() would otherwise discard it. The old
                // session is still in session_, and that same close() ends it.
                Done done = std::exchange(done_, nullptr);
                asking_.release()->deleteLater();
                open(std::move(done));
                return;
            }
        }
        // A dialog the user closed or answered no: refused; anything else: failed.
        fail(r.code == 1 ? ScreenCastOutcome::Refused : ScreenCastOutcome::Failed,
             r.error.isEmpty()
                 ? QStringLiteral("%1 ended with response %2").arg(name).arg(r.code)
                 : name + QStringLiteral(": ") +
                       (r.errorName.isEmpty() ? r.error
                                              : r.errorName + QStringLiteral(": ") + r.error));
    };
    switch (step) {
        case Step::Version:
            readPortalProperty(bus_, iface, QStringLiteral("version"), owner,
                               [this](const QVariant& value, const QString& error) {
                                   // No readable version means there is no ScreenCast portal to
                                   // talk to, so this outcome is kept apart from Failed.
                                   if (!value.isValid()) {
                                       fail(ScreenCastOutcome::NoPortal, error);
                                       return;
                                   }
                                   version_ = value.toUInt();
                                   next(Step::CursorModes);
                               });
            return;
        case Step::CursorModes:
            readPortalProperty(bus_, iface, QStringLiteral("AvailableCursorModes"), owner,
                               [this](const QVariant& value, const QString& /*error*/) {
                                   // An unreadable property is not an error: 0 means no mode is
                                   // known, and SelectSources then leaves cursor_mode out.
                                   cursorModes_ = value.isValid() ? value.toUInt() : 0;
                                   next(Step::CreateSession);
                               });
            return;
        case Step::CreateSession:
            PortalRequest::send(
                bus_, iface, QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), newToken()}}, STEP_TIMEOUT_MS, owner,
                [this, failedStep](const PortalResponse& r) {
                    if (!r.ok()) {
                        // A portal without the ScreenCast interface answers the call itself.
                        failedStep(QStringLiteral("CreateSession"), r);
                        return;
                    }
                    // The later calls name this session, and fail() and close() need it to end the
                    // session.
                    session_ = r.results.value(QStringLiteral("session_handle")).toString();
                    next(Step::SelectSources);
                });
            return;
        case Step::SelectSources: {
            QVariantMap select{{QStringLiteral("types"), SOURCE_MONITOR},
                               {QStringLiteral("multiple"), true}};
            // A bit test, as the portal reports a mask: 3 & 2 is 2, so the embedded cursor is
            // requested; 1 & 2 is 0, so the portal's default stands.
            if ((cursorModes_ & CURSOR_EMBEDDED) != 0) {
                select.insert(QStringLiteral("cursor_mode"), CURSOR_EMBEDDED);
            }
            restoring_ = false;
            // Persistence options exist from interface version 4. With version 3 neither is sent
            // and restoring_ stays false, so a failure there is final.
            if (version_ >= 4) {
                select.insert(QStringLiteral("persist_mode"),
                              remember_ ? PERSIST_UNTIL_REVOKED : PERSIST_WHILE_RUNNING);
                if (!restoreToken_.isEmpty()) {
                    select.insert(QStringLiteral("restore_token"), restoreToken_);
                    // From here a failure other than a refusal is blamed on the token and asked
                    // again without it.
                    restoring_ = true;
                }
            }
            PortalRequest::send(bus_, iface, QStringLiteral("SelectSources"),
                                {QVariant::fromValue(QDBusObjectPath(session_))}, select,
                                STEP_TIMEOUT_MS, owner,
                                [this, failedStep](const PortalResponse& r) {
                                    if (!r.ok()) {
                                        failedStep(QStringLiteral("SelectSources"), r);
                                        return;
                                    }
                                    next(Step::Start);
                                });
            return;
        }
        case Step::Start:
            // The desktop's dialog, if any, is up now: as long as the user takes.
            PortalRequest::send(
                bus_, iface, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {}, -1, owner,
                [this, failedStep](const PortalResponse& r) {
                    if (!r.ok()) {
                        failedStep(QStringLiteral("Start"), r);
                        return;
                    }
                    // A token is good for one restore: each grant brings the next.
                    if (r.results.contains(QStringLiteral("restore_token"))) {
                        keepToken(r.results.value(QStringLiteral("restore_token")).toString());
                    }
                    restoring_ = false;
                    streams_ = parseStreams(r.results.value(QStringLiteral("streams")));
                    // Success without a stream leaves nothing to record, so it counts as a failure
                    // and the session is closed.
                    if (streams_.empty()) {
                        fail(ScreenCastOutcome::Failed,
                             QStringLiteral("the portal started a cast without streams"));
                        return;
                    }
                    next(Step::OpenRemote);
                });
            return;
        case Step::OpenRemote: {
            QDBusMessage openRemote = QDBusMessage::createMethodCall(
                QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH), iface,
                QStringLiteral("OpenPipeWireRemote"));
            openRemote.setArguments(
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap()});
            callPortal(bus_, openRemote, STEP_TIMEOUT_MS, owner, [this](const QDBusMessage& reply) {
                // An error reply, or one whose argument is not a descriptor, makes this invalid.
                const QDBusReply<QDBusUnixFileDescriptor> remote(reply);
                if (!remote.isValid() || !remote.value().isValid()) {
                    fail(ScreenCastOutcome::Failed,
                         QStringLiteral("OpenPipeWireRemote: ") + remote.error().message());
                    return;
                }
                // The reply's descriptor is closed with it: keep a copy of our own.
                files::UniqueFd fd(fcntl(remote.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3));
                // The copy gets the lowest free number from 3 up, so it cannot take the place of a
                // closed stdin, stdout or stderr, and close-on-exec keeps it out of programs
                // started later.
                if (!fd.valid()) {
                    fail(ScreenCastOutcome::Failed,
                         QStringLiteral("cannot keep the PipeWire connection"));
                    return;
                }
                grant(std::move(fd));
            });
            return;
        }
    }
}

}  // namespace quenlo::portal
