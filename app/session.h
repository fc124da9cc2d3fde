// Which desktop session the program runs in, and the platform services that depend on it:
// the screen snapshot and the system-wide hotkeys. Chosen once at start-up; nothing else in
// the program learns which session it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/hotkeys/x11_hotkeys.h"
#include "platform/services.h"

class QWidget;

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

// Presses arrive on the UI thread: (label, id, 0).
using HotkeyDelivery =
    std::function<void(std::uint64_t label, std::int32_t first, std::int32_t second)>;

class Backends {
  public:
    virtual ~Backends() = default;
    // Once the QApplication exists and before the window is created: on Wayland this asks
    // the desktop for permission to record, so the window's start-up snapshot is real.
    virtual void start() = 0;
    // Before the QApplication ends: lets go of what needs it (the portal's session).
    virtual void stop() = 0;
    [[nodiscard]] virtual platform::Screen& screen() = 0;
    [[nodiscard]] virtual std::unique_ptr<platform::Hotkeys> makeHotkeys(
        HotkeyDelivery deliver) = 0;
    // After the window is shown: tells the user what does not work here.
    virtual void windowShown(QWidget& window) = 0;
    // Before a recording starts or continues: true when there are pictures to record. Else
    // it may ask for permission again; when that fails too, it warns and returns false.
    virtual bool readyToRecord(QWidget& window) = 0;
};

// What an X display lets the program do, as found at start-up.
struct X11Findings {
    bool pictured = true;  // the start-up snapshot had a picture
    struct OffKey {
        std::string name;  // "F2"
        qt::X11Hotkeys::Off why;
    };
    std::vector<OffKey> offKeys;  // in the order registered
};
// The warning the user sees at start (and when starting a recording the screen cannot give
// pictures for): what does not work and what to do; empty when all works.
[[nodiscard]] std::string x11Warning(const X11Findings& findings);

// Before the QApplication: picks the session's back ends and Qt's platform plug-in, and checks
// that the display can be reached. nullptr, with `error` filled, when there is no display.
std::unique_ptr<Backends> openSession(const Environment& env, std::string& error);

}  // namespace quenlo::app
