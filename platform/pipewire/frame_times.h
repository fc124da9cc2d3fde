// When a screen-cast frame was taken and when it reached this process.
#pragma once

#include <chrono>

namespace quenlo::pipewire {

// When a frame was taken by the compositor (the buffer's timestamp, where it carries a
// plausible one) and when it arrived here: a busy machine was seen to deliver a frame 800 ms
// after the compositor took it.
struct FrameTimes {
    std::chrono::steady_clock::time_point taken;
    std::chrono::steady_clock::time_point arrived;
};

}  // namespace quenlo::pipewire
