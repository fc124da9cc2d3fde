// Turns screen pictures into GIF frames, one after another, tracking what a decoder shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture_data.h"

namespace quenlo::gif {

// How hard the quantizer works on frames with more than 256 colours. No dithering at any
// level: on every screen corpus we measured, error diffusion and ordered dither both cost
// bytes and lowered SSIM; nearest colours also keep still content perfectly still.
struct Effort {
    int speed = 5;               // libimagequant speed, 1 (best) .. 10 (fastest)
    std::size_t sample = 65536;  // changed pixels the palette is computed from, at most
};

// The effort for a frame taken when `queued` raw frames still wait behind it.
Effort effortFor(std::size_t queued, std::size_t bound);

class FrameCoder {
  public:
    FrameCoder(int width, int height);

    // The next frame is encoded whole, as after the start of a recording.
    void reset();

    // Appends one frame (graphic control extension, image descriptor, local colour table,
    // image data) shown for delayCs. Only the part that changed since the previous picture
    // is coded; pixels that would look the same stay transparent. Empty picture data
    // repeats the previous picture.
    void encode(const platform::PictureData& picture, std::uint16_t delayCs, Effort effort,
                std::vector<std::uint8_t>& out);

    // A fully transparent frame covering the logical screen.
    static void appendBlankFrame(int width, int height, std::uint16_t delayCs,
                                 std::vector<std::uint8_t>& out);

  private:
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };

    void load(const platform::PictureData& picture);
    [[nodiscard]] Rect changedRect() const;
    // Codes the rectangle losslessly into indices_ and palette_ if its colours fit (sets
    // the transparent index, or -1); false when they do not.
    bool tryExact(const Rect& r, int& transparent);
    void quantize(const Rect& r, Effort effort, int& transparent);
    bool makePalette(int speed);
    void extendRuns(const Rect& r, int transparent);
    void compactPalette(int& transparent);
    // Transparent pixels whose shown colour is in the palette take that colour instead.
    void repeatShown(const Rect& r, int transparent);
    [[nodiscard]] std::uint8_t nearest(std::uint32_t colour);
    // Mean squared error per channel of sample_ against lossyPalette_.
    double sampleError();

    int width_;
    int height_;
    bool havePrevious_ = false;
    std::vector<std::uint32_t> current_;  // the new picture, fitted to the screen, RGB only
    // For each pixel, the picture colour that what is shown there was coded from. A pixel
    // equal to it needs nothing new, even where the shown colour is a quantized stand-in:
    // so areas uncovered again, or frames that repeat, cost nothing.
    std::vector<std::uint32_t> source_;
    std::vector<std::uint32_t> shown_;  // what a decoder shows after the frames so far
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint32_t> palette_;
    std::vector<std::uint8_t> rgba_;
    std::vector<std::uint8_t> repair_;
    std::vector<std::uint8_t> alternative_;
    std::vector<std::uint32_t> sample_;
    std::vector<std::uint32_t> lossyPalette_;  // kept while it suits the frames that follow
    double paletteError_ = 0;
    std::vector<std::int16_t> nearest_;  // colour bin -> index into lossyPalette_, -1 unknown
};

// GIF89a header, logical screen descriptor (no global table) and a loop-forever extension.
void appendFileHeader(int width, int height, std::vector<std::uint8_t>& out);
inline constexpr std::uint8_t kGifTrailer = 0x3B;

}  // namespace quenlo::gif
