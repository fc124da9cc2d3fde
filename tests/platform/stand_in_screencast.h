// A stand-in for the desktop's ScreenCast portal: answers each step through a Request as a
// portal does, and notes what it was asked. Test-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <utility>
#include <vector>

namespace quenlo::portal {

// Travels as the D-Bus structure of an unsigned integer and a string-keyed variant map, so a QList
// of these becomes the array of streams in Start's results. The two operators below must handle
// the fields in the same order.
struct StandInStream {
    uint node = 0;
    QVariantMap props;
};

// beginStructure and endStructure make the two values one D-Bus structure; without them they would
// be marshalled as two separate values and the list's element type would change.
inline QDBusArgument& operator<<(QDBusArgument& arg, const StandInStream& s) {
    arg.beginStructure();
    arg << s.node << s.props;
    arg.endStructure();
    return arg;
}
inline const QDBusArgument& operator>>(const QDBusArgument& arg, StandInStream& s) {
    arg.beginStructure();
    arg >> s.node >> s.props;
    arg.endStructure();
    return arg;
}

}  // namespace quenlo::portal

// Stands at global scope with the qualified name, as the macro requires, which is why the
// namespace is closed and opened again around it. Marshalling also needs qDBusRegisterMetaType for
// the struct and its QList at run time, before a Start is answered.
Q_DECLARE_METATYPE(quenlo::portal::StandInStream)

namespace quenlo::portal {

// Answers as a desktop's ScreenCast portal does; Start as `startCode` says, or 2 for a
// restore token listed in `stale`. Each Start hands out the next token, "token-N".
class StandInScreenCast final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
  public:
    explicit StandInScreenCast(QDBusConnection bus) : bus_(std::move(bus)) {}
    [[nodiscard]] uint version() const { return 4; }
    [[nodiscard]] uint cursorModes() const { return 2; }
    std::vector<QVariantMap> selected;  // SelectSources' options, in order
    // Any value but 0 ends Start with that code and empty results: no streams and no token.
    uint startCode = 0;
    QStringList stale;
    int tokens = 0;

  public Q_SLOTS:
    // The session path ends in the caller's own session_handle_token, so a token "abc" gives
    // ".../session/x/abc". No session is stored, and the later steps ignore the one they are
    // given.
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString session =
            QStringLiteral("/org/freedesktop/portal/desktop/session/x/%1")
                .arg(options.value(QStringLiteral("session_handle_token")).toString());
        return answer(options, 0, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath& /*session*/, const QVariantMap& options) {
        // Noted before answering, because Start reads the last entry to learn the restore token
        // and the persist mode. The entries pile up over all clients of this object, so a second
        // run's options are found at index 1.
        selected.push_back(options);
        return answer(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath& /*session*/, const QString& /*parent*/,
                          const QVariantMap& options) {
        // Relies on a SelectSources call having come first: back() needs at least one entry.
        const QString restore = selected.back().value(QStringLiteral("restore_token")).toString();
        // A stale token wins over startCode: it gives 2 even when startCode is 0 or 1.
        const uint code = stale.contains(restore) ? 2 : startCode;
        if (code != 0) {
            return answer(options, code, {});
        }
        StandInStream stream{42, {}};
        const QList<StandInStream> streams{stream};
        QVariantMap results{{QStringLiteral("streams"), QVariant::fromValue(streams)}};
        // A persist_mode of 0, or none at all, brings no token. The counter is raised before use,
        // so the first is "token-1", and a Start that failed above uses up no number.
        if (selected.back().value(QStringLiteral("persist_mode")).toUInt() != 0) {
            results.insert(QStringLiteral("restore_token"),
                           QStringLiteral("token-%1").arg(++tokens));
        }
        return answer(options, 0, results);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath& /*session*/,
                                               const QVariantMap& /*options*/) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // QDBusUnixFileDescriptor duplicates the descriptor, so this one must still be closed
        // here, and closing it leaves the returned copy open.
        QDBusUnixFileDescriptor remote(fd);
        ::close(fd);
        return remote;
    }

  private:
    // The answer comes through the Request, after the call's reply.
    QDBusObjectPath answer(const QVariantMap& options, uint code, const QVariantMap& results) {
        // Turns the caller's unique bus name into a path element, so ":1.42" becomes "1_42". With
        // its handle_token a client can work out the same path and listen there before it calls.
        // message() holds only while a D-Bus call is being handled, so the path is built now and
        // not in the queued step.
        QString sender = message().service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // Queued, so the signal leaves only once the event loop runs again, after the slot has
        // returned its path. The lambda copies what it needs because the arguments are gone by
        // then, and with this as context it is dropped if the portal is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, path, code, results] {
                QDBusMessage signal = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"));
                signal << code << results;
                bus_.send(signal);
            },
            Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }
    QDBusConnection bus_;
};

}  // namespace quenlo::portal
