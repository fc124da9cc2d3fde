// What one recording is asked to be, whichever way in it came: the buttons, the hotkeys, the
// desktop actions or the command line. The defaults are the window's: the whole desktop at its
// own size, from the first period after the start until stopped, saved where the dialog says.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quenlo::recording {

// A part of the desktop in desktop pixels, as geometry is written: WxH+X+Y.
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Region&) const = default;
};

// What a frame holds, and at what size.
struct FrameShape {
    std::string monitor;           // a monitor's name (Wayland: or its number); empty: all
    std::optional<Region> region;  // a part of the desktop; none: the whole, or the monitor
    int scalePercent = 100;        // 10 to 100
    int maxWidth = 0;              // in pixels; 0: no limit
    bool operator==(const FrameShape&) const = default;
};

struct RecordingRequest {
    FrameShape shape;
    // The largest file wanted: the scale that fits is found from the kept frames at save time.
    std::optional<std::uint64_t> fitBytes;
    std::chrono::milliseconds delay{0};                 // before the first frame
    std::optional<std::chrono::milliseconds> duration;  // none: until stopped
    std::string savePath;                               // empty: the save dialog asks
    bool overwrite = false;                             // with savePath: replace a file there
};

}  // namespace quenlo::recording
