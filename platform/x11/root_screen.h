// The X screen a connection records (the one DISPLAY names), and whether its
// pixels can be read at all.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "platform/x11/pixel_format.h"

namespace quenlo::x11 {

struct RootScreen {
    int number = 0;
    xcb_window_t root = 0;
    std::uint8_t depth = 0;
    PixelFormat format;
    // DirectColor: pixels index a colour map per channel, which clients change at will.
    bool directColour = false;
    xcb_colormap_t colormap = 0;
};

// The screen `number` of the connection, or nothing with `problem` saying why it cannot
// be recorded (no such screen, a colour-map visual, a pixel size we do not read).
std::optional<RootScreen> findRootScreen(xcb_connection_t* c, int number, std::string& problem);

}  // namespace quenlo::x11
