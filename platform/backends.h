// The services that depend on the desktop session: the screen's pictures, the system-wide
// hotkeys, and how the window gets out of the way. Each session's back ends are a module of
// their own (platform/x11_session, platform/wayland_session); app/ picks one set at start-up,
// and nothing else learns which session it runs in. The seam names no widget: a run with a
// window and a run from the command line, with none, use the same back ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

class QString;

namespace quenlo::qt {
class WindowMotion;
}

namespace quenlo::platform {

// Arrives on the UI thread just before the press it came with: the desktop's token that lets
// the window come forward (Wayland's xdg-activation); an empty one after the press.
using ActivationTokenDelivery = std::function<void(const QString& token)>;

// Where the back ends tell the user what does not work: the program's own window, in a warning
// box beside it, or for a run with no window the terminal.
class Host {
  public:
    virtual ~Host() = default;
    // `text` in the user's words; `detail`, when there is one, the system's own (English), which
    // the window leaves to stderr and the terminal gives on the same line.
    virtual void warn(const std::string& text, const std::string& detail) = 0;
};

class Backends {
  public:
    virtual ~Backends() = default;
    // Once the QApplication exists, before the window is made: on Wayland this asks the
    // desktop for permission to record. `ready` runs once, from the event loop, when the
    // answer is in (granted or not), so the window's start-up snapshot is real; nothing waits
    // meanwhile.
    virtual void start(std::function<void()> ready) = 0;
    // Before the QApplication ends: lets go of what needs it (the portal's session).
    virtual void stop() = 0;
    [[nodiscard]] virtual Screen& screen() = 0;
    // Whether the pictures need Qt's GUI (a QGuiApplication, Wayland's outputs): a run with no
    // window makes one only then, and opens no second connection to an X display.
    [[nodiscard]] virtual bool picturesNeedGui() const { return true; }
    [[nodiscard]] virtual std::unique_ptr<Hotkeys> makeHotkeys(HotkeyDelivery deliver,
                                                               ActivationTokenDelivery tokens) = 0;
    // For the program's window only: how it gets out of the way of a recording and back, as
    // this session allows.
    [[nodiscard]] virtual std::unique_ptr<qt::WindowMotion> makeWindowMotion() = 0;
    // Once the program is ready (its window shown): tells `host` what does not work here.
    virtual void windowShown(Host& host) = 0;
    // Before a recording starts or continues: true when there are pictures to record now.
    // Otherwise asks for permission again (unless it is being asked already) and returns
    // false; `answered(granted)` then runs once the answer is in, after the warning when
    // there is no permission, told to `host`. A later call's `answered` replaces an earlier
    // one's. `host` outlives the back ends' use of it.
    virtual bool readyToRecord(Host& host, std::function<void(bool granted)> answered) = 0;
};

}  // namespace quenlo::platform
