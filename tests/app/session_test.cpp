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

TEST(SocketAccepts, OnlyWhereSomeoneListens) {
    char folder[] = "/tmp/quenlo-session-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-9";
    EXPECT_FALSE(socketAccepts(path));
    EXPECT_FALSE(socketAccepts(""));
    EXPECT_FALSE(socketAccepts(std::string(200, 'x')));

    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    EXPECT_TRUE(socketAccepts(path));
    close(listener);
    // A compositor that died leaves its socket file behind.
    EXPECT_FALSE(socketAccepts(path));
    unlink(path.c_str());
    rmdir(folder);
}

// The tests' switch for the portal's hotkeys acts in an X11 session only: in a Wayland one it
// once chose the X11 back ends, which record XWayland's black root.
TEST(OpenSession, TheTestsHotkeySwitchLeavesAWaylandSessionOnWayland) {
    char folder[] = "/tmp/quenlo-session-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-9";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");

    std::string error;
    const std::unique_ptr<Backends> backends =
        openSession(envOf({{"WAYLAND_DISPLAY", "wayland-9"},
                           {"XDG_RUNTIME_DIR", folder},
                           {"DISPLAY", ":99"},
                           {"QUENLO_TEST_PORTAL_HOTKEYS", "1"}}),
                    error);
    ASSERT_NE(backends, nullptr) << error;
    // Only the Wayland back ends move the window themselves.
    EXPECT_NE(backends->makeWindowMotion(), nullptr);

    qputenv("QT_QPA_PLATFORM", platform);
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace quenlo::app
