#include "app/session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstring>

#include "hotkeys/hotkeys.h"
#include "platform/wayland/decorations.h"
#include "platform/wayland_session/wayland_backends.h"
#include "platform/x11/shared_memory.h"
#include "platform/x11/xcb_screen.h"
#include "platform/x11_session/x11_backends.h"

namespace quenlo::app {

namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

std::vector<platform::ShortcutName> shortcutNames() {
    return {{hotkeys::KEY_F2, "start", "开始录制"},
            {hotkeys::KEY_F3, "stop", "停止录制"},
            {hotkeys::KEY_F4, "pause", "暂停/继续录制"}};
}

}  // namespace

Session chooseSession(const Environment& env) {
    const char* type = env("XDG_SESSION_TYPE");
    if (isSet(env("WAYLAND_DISPLAY")) || (type != nullptr && std::strcmp(type, "wayland") == 0) ||
        !isSet(env("DISPLAY"))) {
        return Session::Wayland;
    }
    return Session::X11;
}

std::string waylandSocketPath(const Environment& env) {
    const char* name = env("WAYLAND_DISPLAY");
    std::string display = isSet(name) ? name : "wayland-0";
    if (display.front() == '/') {
        return display;
    }
    const char* runtime = env("XDG_RUNTIME_DIR");
    return isSet(runtime) ? std::string(runtime) + "/" + display : std::string();
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

std::unique_ptr<Backends> openSession(const Environment& env,
                                      const platform::SessionOptions& options, std::string& error,
                                      const TestBed& bed) {
    const QString appId = QStringLiteral(QUENLO_APP_ID);
    if (chooseSession(env) == Session::Wayland) {
        const std::string socket = waylandSocketPath(env);
        if (socketAccepts(socket)) {
            // The window is a native Wayland one: it works without XWayland, and hiding it
            // takes it off every compositor's screen at once. Without Qt's Wayland plug-in it
            // runs through XWayland rather than not at all.
            qputenv("QT_QPA_PLATFORM", "wayland;xcb");
            // Where the compositor draws the title bars, Qt draws none, and then need not
            // start its OpenGL integration just to ask whether it could (a GL driver's tens of
            // MB for nothing on screen).
            if (!isSet(env("QT_WAYLAND_DISABLE_WINDOWDECORATION")) &&
                wayland::compositorDecoratesWindows(socket)) {
                qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
            }
            return waylandsession::makeWaylandBackends(
                {appId, shortcutNames(), bed.restoreToken, options});
        }
        if (!isSet(env("DISPLAY"))) {
            error = "no display: DISPLAY is not set and no Wayland compositor answers at \"" +
                    (socket.empty() ? std::string("$XDG_RUNTIME_DIR/wayland-0") : socket) + "\"";
            return nullptr;
        }
        std::fprintf(stderr,
                     "quenlo: no Wayland compositor answers at \"%s\"; using the X display\n",
                     socket.c_str());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    x11::XcbConnection connection = x11::connectToDisplay(nullptr, error);
    if (!connection) {
        return nullptr;
    }
    // Through a relay that drops file descriptors, Qt's shared-memory painting would wait for
    // ever and the window would never paint; Qt paints by plain requests instead.
    if (!isSet(env("QT_XCB_NO_MITSHM")) && x11::fdPassingRefused(connection.get())) {
        qputenv("QT_XCB_NO_MITSHM", "1");
        std::fprintf(stderr,
                     "quenlo: the X connection passes no file descriptors (a relay?); the window "
                     "is painted without shared memory\n");
    }
    return x11session::makeX11Backends(std::move(connection),
                                       {bed.portalHotkeys, appId, shortcutNames()});
}

}  // namespace quenlo::app
