/*
 * Talks to sway over its IPC socket to end the fullscreen state of other programs' windows that
 * would cover a new one. leaveForeignFullscreen() connects, fetches the layout tree, has
 * foreignFullscreens() pick container ids out of the JSON, then sends one command per id on the
 * same connection. Exchanges go through ask(), which blocks the caller until the reply is in or a
 * step fails. Failures are silent: the remaining work is dropped and the caller is not told.
 */
#include "platform/wayland_session/sway_fullscreen.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/files/unique_fd.h"

namespace quenlo::waylandsession {

namespace {

constexpr std::uint32_t RUN_COMMAND = 0;
constexpr std::uint32_t GET_TREE = 4;
constexpr int kAnswerMs = 500;  // sway answers at once; a hung one must not hold the window
constexpr std::array<char, 6> MAGIC{'i', '3', '-', 'i', 'p', 'c'};

// A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
// into an error return; without it SIGPIPE could end the program.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The time limit applies to each wait for more bytes, not to the whole read, so a reply arriving
// in pieces can take longer in total. End of stream before `size` bytes counts as failure.
bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kAnswerMs) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One i3-ipc message and its reply's payload.
std::optional<QByteArray> ask(int fd, std::uint32_t type, const QByteArray& payload) {
    // 14 bytes: the magic, then payload length and type as 32-bit numbers in the machine's own
    // byte order. GET_TREE with no payload sends length 0 and type 4. The reply's header has the
    // same layout, so the buffer is reused for it.
    std::array<char, MAGIC.size() + 8> header{};
    std::memcpy(header.data(), MAGIC.data(), MAGIC.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(header.data() + MAGIC.size(), &length, 4);
    std::memcpy(header.data() + MAGIC.size() + 4, &type, 4);
    if (!sendAll(fd, header.data(), header.size()) ||
        !sendAll(fd, payload.constData(), static_cast<std::size_t>(payload.size())) ||
        !readAll(fd, header.data(), header.size())) {
        return std::nullopt;
    }
    std::uint32_t replyLength = 0;
    std::memcpy(&replyLength, header.data() + MAGIC.size(), 4);
    QByteArray reply(static_cast<qsizetype>(replyLength), '\0');
    if (!readAll(fd, reply.data(), replyLength)) {
        return std::nullopt;
    }
    return reply;
}

bool holdsFocus(const QJsonObject& node) {
    if (node.value(QStringLiteral("focused")).toBool()) {
        return true;
    }
    for (const auto* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            if (holdsFocus(child.toObject())) {
                return true;
            }
        }
    }
    return false;
}

// fullscreen_mode 1: over its workspace; 2: over every output.
void collect(const QJsonObject& node, bool focusedWorkspace, long long ownPid,
             std::vector<long long>& found) {
    const QString type = node.value(QStringLiteral("type")).toString();
    // Replaces the inherited flag for everything below this workspace. A mode 1 window on an
    // unfocused workspace is therefore passed over, while a mode 2 window counts wherever it is.
    if (type == QStringLiteral("workspace")) {
        focusedWorkspace = holdsFocus(node);
    }
    const int mode = node.value(QStringLiteral("fullscreen_mode")).toInt();
    const bool container = type == QStringLiteral("con") || type == QStringLiteral("floating_con");
    // A node without a pid reads as -1, which matches no real process, so it counts as foreign.
    if (container && (mode == 2 || (mode == 1 && focusedWorkspace)) &&
        node.value(QStringLiteral("pid")).toInteger(-1) != ownPid) {
        found.push_back(node.value(QStringLiteral("id")).toInteger());
    }
    for (const auto* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            collect(child.toObject(), focusedWorkspace, ownPid, found);
        }
    }
}

}  // namespace

// Text that is not a JSON object parses to an empty one, which gives an empty list.
std::vector<long long> foreignFullscreens(const QByteArray& getTree, long long ownPid) {
    std::vector<long long> found;
    collect(QJsonDocument::fromJson(getTree).object(), false, ownPid, found);
    return found;
}

void leaveForeignFullscreen() {
    const QByteArray path = qgetenv("SWAYSOCK");
    sockaddr_un address{};
    // The path must leave room for the terminating zero, which the zeroed `address` supplies.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return;
    }
    const std::optional<QByteArray> tree = ask(fd.get(), GET_TREE, {});
    if (!tree) {
        return;
    }
    // Each reply is read before the next command goes out, which keeps answers paired with
    // requests. Id 12 gives "[con_id=12] fullscreen disable".
    for (const long long id : foreignFullscreens(*tree, ::getpid())) {
        const QByteArray command = QByteArrayLiteral("[con_id=") + QByteArray::number(id) +
                                   QByteArrayLiteral("] fullscreen disable");
        if (!ask(fd.get(), RUN_COMMAND, command)) {
            return;
        }
    }
}

}  // namespace quenlo::waylandsession
