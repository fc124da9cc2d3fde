#include "platform/gif/frame_coder.h"

#include <algorithm>

namespace quenlo::gif {

Effort effortFor(std::size_t queued, std::size_t bound) {
    if (queued >= bound) {
        return {10, 8192, true};
    }
    // Most lossy frames reuse the kept palette and cost no quantizing at all; these
    // settings price the frames that need a new one.
    if (queued == 0) {
        return {5, 65536};
    }
    if (queued < 2) {
        return {8, 32768};
    }
    return {9, 16384};
}

FrameCoder::FrameCoder(int width, int height) : screen_(width, height) {}

void FrameCoder::encode(platform::PictureData picture, std::uint16_t delayCs, Effort effort,
                        std::vector<std::uint8_t>& out) {
    if (picture.empty() && screen_.blank()) {
        // Nothing seen yet: a transparent frame keeps the timing.
        appendBlankFrame(screen_.width(), screen_.height(), delayCs, out);
        return;
    }
    Rect r;
    if (!picture.empty()) {
        r = screen_.take(std::move(picture), states_);
    }
    if (r.empty()) {
        // Nothing changed: the smallest frame that holds the delay.
        screen_.age({}, states_);
        appendTransparentFrame(out, 1, 1, delayCs);
        return;
    }
    const std::uint32_t* const pixels = screen_.picture();
    latitude_.reset(pixels, r, screen_.width(), screen_.stillBands(), screen_.blank());
    frame_.global = false;
    if (!exact_.code(r, pixels, screen_, states_, latitude_, frame_)) {
        // Catching up too: a palette from a small sample at the quantizer's fastest costs a
        // few milliseconds, where a fixed cube turned a dark editor's #1c1c1c into #332a33.
        sampleChanged(r, pixels, screen_.width(), states_, effort.sample, sample_);
        lossy_.choose(sample_, effort, screen_.blank());
        lossy_.code(r, pixels, screen_, states_, frame_);
    }
    global_.adopt(frame_);
    variants_.append(frame_, screen_.shown(), states_, screen_.width(), latitude_, delayCs,
                     effort.catchUp, out);
    screen_.commit(frame_, pixels);
    screen_.age(r, states_);
}

}  // namespace quenlo::gif
