// Which desktop session the program runs in, and the back ends chosen for it. Chosen once at
// start-up; nothing else in the program learns which session it is.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/backends.h"
#include "platform/session_options.h"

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

// What only a test bed sets (the quenlo_test_bed program, from its environment); the program
// itself never does.
struct TestBed {
    // The portal's hotkeys in an X11 session, on a display the test watches (a Wayland
    // session has them anyway).
    bool portalHotkeys = false;
    // A ScreenCast restore token the test bed seeded, since a headless desktop has nobody to
    // answer its dialog.
    QString restoreToken;
};

// Before the QApplication: picks the session's back ends and Qt's platform plug-in, and checks
// that the display can be reached. nullptr, with `error` filled, when there is no display.
std::unique_ptr<Backends> openSession(const Environment& env,
                                      const platform::SessionOptions& options, std::string& error,
                                      const TestBed& bed = {});

}  // namespace quenlo::app
