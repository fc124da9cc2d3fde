// What a decoder shows after the frames coded so far: the state every stage of the frame
// coder reads, and the only one that outlives a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/rect.h"
#include "platform/picture_data.h"

namespace quenlo::gif {

// How a pixel of the new picture stands against what is shown there.
enum class PixelState : std::uint8_t {
    Changed,  // differs from the colour it was coded from: needs coding
    Shown,    // unchanged, and shown exactly
    StandIn,  // unchanged, but shown as a quantized stand-in: worth repairing when cheap
};

// A frame ready to write: r.area() palette indices, row by row. Pixels left as they are
// shown carry `keep`, the transparent index (-1: the frame has none).
struct IndexedFrame {
    Rect rect;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB, at most 256
    std::vector<std::uint8_t> indices;
    int keep = -1;
    // Few colours (text, flat UI): its pixels get the latitude of text, less than that of
    // photos (pixel_latitude.h).
    bool textLike = false;
    // Coded against the file's global table (GlobalPalette): no table of its own, and
    // `palette` is that table's first entries.
    bool global = false;
    // One byte per index, 1 where the index is part of a mixing pattern (photo_dither.h):
    // the lossy LZW leaves those as they are, since each alone is further from its colour
    // than the nearest one. Empty: none.
    std::vector<std::uint8_t> held{};
};

class ShownScreen {
  public:
    ShownScreen(int width, int height);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] std::size_t size() const { return shown_.size(); }

    // Nothing coded yet (or forgotten): the next frame is coded whole, every pixel Changed.
    [[nodiscard]] bool blank() const { return blank_; }
    void forget();

    // The smallest rectangle holding every pixel of `picture` (screen-sized, RGB) that differs
    // from the colour it was coded from; the whole screen when blank; empty if none differs.
    [[nodiscard]] Rect changedRect(const std::uint32_t* picture) const;

    // The state of each pixel of r, row by row.
    void classify(const Rect& r, const std::uint32_t* picture,
                  std::vector<PixelState>& states) const;

    // Screen-sized: the colour a decoder shows at each pixel.
    [[nodiscard]] const std::uint32_t* shown() const { return shown_.data(); }

    // Takes in a coded frame: its opaque pixels are now shown, and every pixel of its
    // rectangle was coded from `picture` (nothing to copy when that is picture()).
    void commit(const IndexedFrame& frame, const std::uint32_t* picture);

    // changedRect() and classify() for the next picture, cropped or padded (black) to the
    // screen; from then on picture() is that picture, screen-sized, its alpha byte junk. The
    // colours frames were coded from are then those of the picture wherever it was not
    // changed, so the picture is kept in their place, shared with whoever holds it (the
    // canvas does): at 4K a copy of the screen of our own was 33 MB.
    Rect take(platform::PictureData picture, std::vector<PixelState>& states);
    [[nodiscard]] const std::uint32_t* picture() const { return source_.pixels(); }

    // Per band of kBandRows screen rows, top down: how many frames have gone by since a pixel
    // in it last changed (at most 255; 0 while nothing is shown).
    static constexpr int kBandRows = 8;
    [[nodiscard]] const std::uint8_t* stillBands() const { return still_.data(); }
    // Counts a frame whose Changed pixels, all within r, are those `states` (of r) name.
    void age(const Rect& r, const std::vector<PixelState>& states);

  private:
    int width_;
    int height_;
    bool blank_ = true;
    std::vector<std::uint32_t> shown_;
    // The picture colour that what is shown was coded from (alpha junk), screen-sized and
    // rows packed; empty until the first frame. A pixel equal to it needs nothing new, even
    // where the shown colour is a quantized stand-in: so areas uncovered again, or frames
    // that repeat, cost nothing.
    platform::PictureData source_;
    std::vector<std::uint8_t> still_;  // per band
};

}  // namespace quenlo::gif
