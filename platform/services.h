// Small, Qt-free interfaces over the GUI run time, threads, hotkeys and the
// link opener. recording/ and hotkeys/ see only these; platform/qt implements
// them over Qt and X11, and tests implement them with fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/picture_data.h"

namespace quenlo::platform {

// How the desktop's shortcut settings list a key the program registers.
struct ShortcutName {
    std::uint32_t key = 0;
    std::string id;
    std::string description;
};

// 0x00BBGGRR, as the program's colour constants are written.
using Colour = std::uint32_t;

enum class WindowState { Normal, Minimised };

class Window {
  public:
    virtual ~Window() = default;
    virtual void setCaption(std::string_view caption) = 0;
    [[nodiscard]] virtual std::string caption() const = 0;
    virtual void setState(WindowState state) = 0;
    [[nodiscard]] virtual WindowState state() const = 0;
    // Sends a command's state changes on their way and returns at once; the window reaches
    // its state from the window system's events.
    virtual void afterCommandService() = 0;
    [[nodiscard]] virtual std::uint64_t nativeHandle() const = 0;
};

class Indicator {
  public:
    virtual ~Indicator() = default;
    [[nodiscard]] virtual Colour backgroundColour() const = 0;
    virtual void setBackgroundColour(Colour colour) = 0;
    [[nodiscard]] virtual std::uint64_t nativeHandle() const = 0;
};

// Period in milliseconds; 0 means stopped. Ticks reach the routine bound by app/.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void setPeriod(int milliseconds) = 0;
    [[nodiscard]] virtual int period() const = 0;
};

// Monotonic time, so a tick can tell how late it came.
class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyClock final : public Clock {
  public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
};

// The one clock of the program.
inline Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void setBackgroundMode(int code) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void setBackgroundPicture(const PictureData& picture) = 0;
    // Draws at (0, 0), at the picture's own size, clipped to the canvas.
    virtual void drawPicture(const PictureData& picture) = 0;
    // The whole canvas as picture data (shares pixels; no copy until the canvas changes).
    [[nodiscard]] virtual PictureData takePicture() const = 0;
};

// One monitor of the desktop: the name the desktop gives it, and where it is in desktop pixels.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Screen {
  public:
    virtual ~Screen() = default;
    // Size of the whole screen in device pixels.
    [[nodiscard]] virtual int width() const = 0;
    [[nodiscard]] virtual int height() const = 0;
    // The whole screen at its own size; empty on failure.
    [[nodiscard]] virtual PictureData snapshot() = 0;
    // True once the desktop has ended the capture for good: every snapshot is empty until
    // the user is asked for permission again. A screen that is always there never ends.
    [[nodiscard]] virtual bool captureEnded() const { return false; }
    // The desktop's monitors in its own order; none where it does not tell.
    [[nodiscard]] virtual std::vector<Monitor> monitors() const { return {}; }
    // False while the desktop has not let the program record the screen (the user refused,
    // or was not asked yet): nothing recorded then is for want of that permission.
    [[nodiscard]] virtual bool permitted() const { return true; }
};

// A file just saved: its size, the scale it was written at (100: as recorded), and a line
// saying both, for the success message.
struct SavedFile {
    std::uint64_t bytes = 0;
    int scalePercent = 100;
    std::string details;
};

// How a save ended, for a way in with no dialog to show it (the command line).
enum class SaveEnd {
    Saved,          // the whole recording is in the file
    SavedWithLoss,  // the file is there, but frames were lost or only repeat the last picture
    Failed,         // nothing written
    NothingToSave,  // the recording holds no picture of the screen: nothing written
    Cancelled,      // no file was chosen
};

// askSavePath() is called from a save worker and blocks it (never the UI thread) until
// the user has answered. The show calls only hand their message to the UI thread and
// return at once, so any thread may make them.
class SaveDialogs {
  public:
    virtual ~SaveDialogs() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> askSavePath() = 0;
    virtual void showSaved() = 0;
    // The same with the file's size and scale; where the size is not told, as showSaved().
    virtual void showSavedFile(const SavedFile& /*saved*/) { showSaved(); }
    virtual void showSaveFailed(const std::string& reason) = 0;
    // A warning that is not a failed save: saved, but not all was as asked; or frames lost.
    virtual void showWarning(const std::string& text) = 0;
    // A save's own answer that is a warning (saved with notes, or nothing to write): like
    // every answer of a save, and unlike a warning about the recording under way, it may
    // wait until the window is back.
    virtual void showSaveWarning(const std::string& text) { showWarning(text); }
    // Brings the save dialog opened last, if one is still waiting, to the front.
    virtual void raiseSaveDialog() {}
    // What a long save (one fitted under a size) is doing, from its worker, again as it goes
    // on; the save's answer (a show call above) ends it.
    virtual void showSaveProgress(const std::string& /*text*/) {}
    // After the show call that told the user, from the save worker: how the save ended.
    virtual void saveEnded(SaveEnd /*end*/) {}
};

class Threads {
  public:
    virtual ~Threads() = default;
    // Runs `routine` on a new thread of its own; keeps no handle for the caller. Returns
    // the system's reason when no thread could be started (the routine then never runs).
    [[nodiscard]] virtual std::error_code start(std::function<void()> routine) = 0;
};

// How a hotkey service hands on a press: once per physical press (never for its repeats),
// on the UI thread from the event loop, with the label it was registered for and its id.
// The receiver raises that label's feedback notification (id, 0).
using HotkeyDelivery = std::function<void(std::uint64_t label, std::int32_t id)>;

class Hotkeys {
  public:
    virtual ~Hotkeys() = default;
    // Registers `key` (a function-key code of the home platform: 113 = F2, 114 = F3,
    // 115 = F4) with `modifiers` system-wide for `window`; each press is delivered, through
    // the service's HotkeyDelivery, for `label` with the id. Returns the id, 0 when it failed.
    virtual std::int32_t registerKey(std::uint64_t window, std::uint64_t label,
                                     std::uint32_t modifiers, std::uint32_t key) = 0;
};

class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    virtual bool open(const std::string& url) = 0;
};

}  // namespace quenlo::platform
