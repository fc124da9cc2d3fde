// Which desktop session the program runs in, and the back ends chosen for it. Chosen once at
// start-up; nothing else in the program learns which session it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/backends.h"

namespace quenlo::app {

enum class Session { X11, Wayland };

// Reads one environment variable: nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Wayland when WAYLAND_DISPLAY is set, XDG_SESSION_TYPE is "wayland", or there is no DISPLAY.
[[nodiscard]] Session chooseSession(const Environment& env);

// The socket a Wayland client of `env` connects to; empty when there is none to try.
[[nodiscard]] std::string waylandSocketPath(const Environment& env);
// True when a compositor listens on `path`.
[[nodiscard]] bool socketAccepts(const std::string& path);

using platform::Backends;

// Before the QApplication: picks the session's back ends and Qt's platform plug-in, and checks
// that the display can be reached. nullptr, with `error` filled, when there is no display.
// The tests' switches are read from `env` alone, and only where they change nothing a user
// sees: QUENLO_TEST_PORTAL_HOTKEYS gives an X11 session the portal's hotkeys (a Wayland one
// has them anyway); QUENLO_TEST_RESTORE_TOKEN hands the ScreenCast portal a token the test
// bed seeded.
std::unique_ptr<Backends> openSession(const Environment& env, std::string& error);

}  // namespace quenlo::app
