// The last stage of a frame: pixels kept as they are shown can be coded transparent or as
// the colour they already show. What a decoder shows is the same either way; which is
// shorter depends on the content, so both are coded and the shorter one kept.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/pixel_latitude.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

// A kept pixel continues the run of its neighbour (left, then right) where that
// neighbour's colour is what is shown there: LZW gets longer strings.
void extendRuns(IndexedFrame& frame, const std::uint32_t* shown, int stride);

// Every kept pixel whose shown colour is in the palette takes that colour.
void repeatShown(IndexedFrame& frame, const std::uint32_t* shown, int stride);

// Drops the palette entries no index uses (a kept palette may have many): a smaller
// table and shorter codes.
void compactPalette(IndexedFrame& frame);

class TransparencyVariants {
  public:
    // Appends `frame` at `delayCs`, coded the shorter way; with `quick`, coded transparent
    // only, with plain LZW. Large frames are now and then also coded exactly with string
    // tables kept when full (LzwEffort::Kept); while that wins, frames are coded so. `frame` is
    // coded in place: its indices and palette change, and what it shows changes where pixels stand
    // off the picture `room` was reset with (for the frame's rectangle) within their latitude, for
    // shorter LZW. `shown` is screen-sized, `states` those of the frame's pixels.
    void append(IndexedFrame& frame, const std::uint32_t* shown,
                const std::vector<PixelState>& states, int stride, PixelLatitude& room,
                std::uint16_t delayCs, bool quick, std::vector<std::uint8_t>& out);

    // A new recording: what trials found for the last one no longer holds.
    void forget() {
        keptTablesWin_ = false;
        untilTrial_ = 0;
        lostGap_ = 1;
    }

  private:
    IndexedFrame variant_;
    std::vector<std::uint8_t> transparent_;  // the frame coded with kept pixels transparent
    std::vector<std::uint8_t> repeated_;     // and with kept pixels repeating their colour
    std::vector<std::uint8_t> keptTables_;   // and exactly, full string tables kept
    // Whether the last trial found exact coding with kept tables shorter than the lossy
    // coder's (a plot redrawn over a still page: every frame alike); frames until the next
    // trial, and the frames before one after the next trial that loses.
    bool keptTablesWin_ = false;
    unsigned untilTrial_ = 0;
    unsigned lostGap_ = 1;
};

}  // namespace quenlo::gif
