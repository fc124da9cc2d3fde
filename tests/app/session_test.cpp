#include "app/session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/window_motion.h"
#include "platform/x11_session/x11_findings.h"

namespace quenlo::app {
namespace {

Environment envOf(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(ChooseSession, WaylandWhenTheSessionSaysSoOrThereIsNoXDisplay) {
    struct Case {
        std::map<std::string, std::string> env;
        Session expected;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, Session::X11},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Session::X11},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, Session::X11},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Session::Wayland},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, Session::Wayland},
        {{{"DISPLAY", ""}}, Session::Wayland},
        {{}, Session::Wayland},
    };
    for (const Case& c : cases) {
        std::string described;
        for (const auto& [k, v] : c.env) {
            described.append(k).append("=").append(v).append(" ");
        }
        EXPECT_EQ(chooseSession(envOf(c.env)), c.expected) << described;
    }
}

TEST(WaylandSocketPath, FollowsWaylandDisplayAndTheRuntimeFolder) {
    EXPECT_EQ(waylandSocketPath(envOf({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
              "/run/user/7/wayland-0");
    EXPECT_EQ(waylandSocketPath(
                  envOf({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_DISPLAY", "wayland-3"}})),
              "/run/user/7/wayland-3");
    EXPECT_EQ(waylandSocketPath(envOf({{"WAYLAND_DISPLAY", "/tmp/x/socket"}})), "/tmp/x/socket");
    EXPECT_EQ(waylandSocketPath(envOf({{"WAYLAND_DISPLAY", "wayland-1"}})), "");
}

// A Unix socket listening at `path` that never answers; -1 when it cannot be made.
int listenAt(const std::string& path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 1) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

TEST(SocketAccepts, OnlyWhereSomeoneListens) {
    char folder[] = "/tmp/quenlo-session-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-9";
    EXPECT_FALSE(socketAccepts(path));
    EXPECT_FALSE(socketAccepts(""));
    EXPECT_FALSE(socketAccepts(std::string(200, 'x')));

    const int listener = listenAt(path);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(socketAccepts(path));
    close(listener);
    // A compositor that died leaves its socket file behind.
    EXPECT_FALSE(socketAccepts(path));
    unlink(path.c_str());
    rmdir(folder);
}

// What an X display refuses is told at start in one box: an untrusted connection (no
// picture, every grab refused) with what to do about it, keys that another program holds,
// and nothing at all when everything works.
TEST(X11Warning, SaysWhatDoesNotWorkAndWhatToDo) {
    using Off = qt::X11Hotkeys::Off;
    using x11session::X11Findings;
    const std::vector<X11Findings::OffKey> allRefused = {
        {"F2", Off::Refused}, {"F3", Off::Refused}, {"F4", Off::Refused}};
    struct Case {
        const char* what;
        X11Findings findings;
        std::string expected;
    };
    const Case cases[] = {
        {"all works", {true, {}}, ""},
        {"untrusted connection",
         {false, allRefused},
         "无法录制屏幕：X服务器不让本程序读取屏幕画面，也不让它使用快捷键F2、F3和F4。用“ssh "
         "-X”连接时就会这样（不受信任的X转发）：请改用“ssh -Y”重新连接，再启动本程序。"},
        {"no picture, keys fine",
         {false, {}},
         "无法录制屏幕：X服务器不让本程序读取屏幕画面，录下的将只有空白。请检查显示设置后重新"
         "启动本程序。"},
        {"one key taken",
         {true, {{"F4", Off::Taken}}},
         "快捷键F4已被其他程序占用，在本程序中不可用；窗口中的按钮仍可使用。关闭占用它的程序后重"
         "新启动本程序，即可使用这个快捷键。"},
        {"two keys taken",
         {true, {{"F2", Off::Taken}, {"F3", Off::Taken}}},
         "快捷键F2和F3已被其他程序占用，在本程序中不可用；窗口中的按钮仍可使用。关闭占用它们的程"
         "序后重新启动本程序，即可使用这些快捷键。"},
        {"grabs refused, picture fine",
         {true, allRefused},
         "X服务器不让本程序使用快捷键F2、F3和F4，窗口中的按钮仍可使用。用“ssh -X”连接时就会这样"
         "（不受信任的X转发）：请改用“ssh -Y”重新连接，再启动本程序。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(x11session::x11Warning(c.findings), c.expected);
    }
}

// The tests' switch for the portal's hotkeys acts in an X11 session only: in a Wayland one it
// once chose the X11 back ends, which record XWayland's black root.
TEST(OpenSession, TheTestsHotkeySwitchLeavesAWaylandSessionOnWayland) {
    char folder[] = "/tmp/quenlo-session-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-9";
    const int listener = listenAt(path);
    ASSERT_GE(listener, 0);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");

    std::string error;
    const std::unique_ptr<Backends> backends =
        openSession(envOf({{"WAYLAND_DISPLAY", "wayland-9"},
                           {"XDG_RUNTIME_DIR", folder},
                           {"DISPLAY", ":99"},
                           // a listener that never answers has no decorations to ask about
                           {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "0"}}),
                    {}, error, TestBed{.portalHotkeys = true, .restoreToken = {}});
    ASSERT_NE(backends, nullptr) << error;
    // The Wayland back ends move the window as a Wayland client can.
    EXPECT_NE(backends->makeWindowMotion(), nullptr);

    qputenv("QT_QPA_PLATFORM", platform);
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace quenlo::app
