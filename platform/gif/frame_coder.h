// Turns screen pictures into GIF frames, one after another, tracking what a decoder shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture_data.h"

namespace quenlo::gif {

// How hard the quantizer works on frames with more than 256 colours.
struct Effort {
    int speed = 4;        // libimagequant speed, 1 (best) .. 10 (fastest)
    float dither = 1.0F;  // Floyd-Steinberg level, 0 .. 1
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
    // Fills indices_ and palette_ for the rectangle; returns the transparent index or -1.
    bool tryExact(const Rect& r, int& transparent);
    void quantize(const Rect& r, Effort effort, int& transparent);

    int width_;
    int height_;
    bool havePrevious_ = false;
    std::vector<std::uint32_t> current_;   // the new picture, fitted to the screen, RGB only
    std::vector<std::uint32_t> previous_;  // the previous picture
    std::vector<std::uint32_t> shown_;     // what a decoder shows after the frames so far
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint32_t> palette_;
    std::vector<std::uint8_t> rgba_;
};

// GIF89a header, logical screen descriptor (no global table) and a loop-forever extension.
void appendFileHeader(int width, int height, std::vector<std::uint8_t>& out);
inline constexpr std::uint8_t kGifTrailer = 0x3B;

}  // namespace quenlo::gif
