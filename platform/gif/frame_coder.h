// Turns screen pictures into GIF frames, one after another. Each frame passes the same
// stages over what the decoder shows so far (ShownScreen): find the changed rectangle ->
// choose the palette (exact, kept or quantized) -> map pixels -> code both transparency
// variants and keep the shorter.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/exact_palette.h"
#include "platform/gif/gif_blocks.h"
#include "platform/gif/global_palette.h"
#include "platform/gif/lossy_palette.h"
#include "platform/gif/shown_screen.h"
#include "platform/gif/transparency.h"
#include "platform/picture_data.h"

namespace quenlo::gif {

// The effort for a frame taken when `queued` raw frames still wait behind it.
Effort effortFor(std::size_t queued, std::size_t bound);

class FrameCoder {
  public:
    FrameCoder(int width, int height);

    // The next frame is encoded whole, as after the start of a recording; `global` is the
    // global colour table the file's frames so far refer to.
    void reset(const std::vector<std::uint32_t>& global = {}) {
        screen_.forget();
        global_.reset(global);
        variants_.forget();
    }

    // The global colour table the frames coded so far need in the file header.
    [[nodiscard]] const std::vector<std::uint32_t>& globalColours() const {
        return global_.colours();
    }

    // Appends one frame (graphic control extension, image descriptor, local colour table
    // unless the global one has its colours, image data) shown for delayCs. Only the part that
    // changed since the previous picture is coded; pixels that would look the same stay as they
    // are. Empty picture data repeats the previous picture. The coder keeps `picture`, shared and
    // not copied, until the next one: it is what the next is compared with.
    void encode(platform::PictureData picture, std::uint16_t delayCs, Effort effort,
                std::vector<std::uint8_t>& out);

    // A fully transparent frame covering the logical screen.
    static void appendBlankFrame(int width, int height, std::uint16_t delayCs,
                                 std::vector<std::uint8_t>& out) {
        appendTransparentFrame(out, width, height, delayCs);
    }

  private:
    ShownScreen screen_;
    std::vector<PixelState> states_;
    std::vector<std::uint32_t> sample_;
    IndexedFrame frame_;
    ExactPalette exact_;
    GlobalPalette global_;
    LossyPalette lossy_;
    PixelLatitude latitude_;
    TransparencyVariants variants_;
};

}  // namespace quenlo::gif
