// How far a pixel may stand off its colour without being seen: the room the LZW coder
// spends for longer strings, and the drift a later exact frame leaves unrepaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/rect.h"

namespace quenlo::gif {

// The latitude of one kind of frame. All figures in distance() (colour_table.h).
struct LatitudeReach {
    int most;             // never further than this
    int varianceDivisor;  // nor than the 8x8 block's colour variance over this,
    int stillDivisor;     // or over this where its rows have been still (kStillFrames)
    int firstMost;        // and no further than this on a recording's first frame
};

// Rows unchanged for this many frames before are likely to stay so after: a terminal's
// output scrolls in once and is then read through the typing that follows, so what it
// strays stays on screen, where pages scrolled one after another are soon gone.
inline constexpr int kStillFrames = 2;

// Text and flat UI: anti-aliased glyphs and icon edges hide an error their busy blocks
// make small against their variance, while a flat area or a lone edge across a flat block
// shows it. Measured on terminals, a code editor, GTK desktops and a browser page (40
// frames each): a fifth of the variance gives 10-17% fewer bytes than exact coding at an
// SSIM 0.0002-0.0004 lower, still within what the lossless peers reach; a half of it, or
// no variance bound with the same most, lost twice that SSIM for 1-2% more. Where the rows
// were still, a sixteenth: a terminal's scrolled output then costs 7% more and keeps
// 0.00024 more SSIM through the frames that follow, a code editor's paging 0.7% more.
// The first frame holds what stays on screen longest (a spreadsheet's grid and toolbar, a
// dialog's text, a desktop behind the windows that move): there no pixel strays more than
// eight levels of grey. At 6000 faint anti-aliasing beside dark strokes (#f3f3f3, #b3b3b3
// grid lines) went to the background or the line colour, 12-20 levels, and red text on a
// coloured bar up to 44 levels in red alone. A spreadsheet's first frame had 1.1% of its
// pixels off by more than 8 in a channel, 0.2% now (the recording 0.74% -> 0.06%, the palette
// chains 0.03%), for 10% more bytes on that frame; a GTK desktop's 0.7% -> 0.13%, 8% more.
// Capping every frame so cost the desktop 5% more in its moving windows and a code editor
// at half size 10%, past what the lossless peers take.
inline constexpr LatitudeReach kTextReach{6000, 5, 16, 576};
// Photos and video: noise and texture hide more, and their smooth areas have low variance
// anyway. A browser page's pictures 22% fewer bytes at -0.0002 SSIM; video unchanged.
inline constexpr LatitudeReach kPictureReach{3000, 1, 1, 3000};

class PixelLatitude {
  public:
    // A new frame: r of `picture`, a screen `stride` pixels wide; `stillBands` as
    // ShownScreen::stillBands() says before this frame (null: none still); `first`: the
    // recording's first frame (nothing shown yet).
    void reset(const std::uint32_t* picture, const Rect& r, int stride,
               const std::uint8_t* stillBands = nullptr, bool first = false);

    // The room of the pixel at (x, y) in the rectangle: at most reach.most, half the pixel's
    // largest contrast with its four neighbours (none on a flat area) and its block's variance
    // over reach.varianceDivisor, or over reach.stillDivisor where its rows have been still;
    // on the first frame at most reach.firstMost.
    int of(int x, int y, LatitudeReach reach);

    [[nodiscard]] const Rect& rect() const { return rect_; }
    // Where the pixel at (x, y) of the rectangle is on the screen, and its colour there.
    [[nodiscard]] std::size_t offset(int x, int y) const {
        return static_cast<std::size_t>(rect_.y + y) * static_cast<std::size_t>(stride_) +
               static_cast<std::size_t>(rect_.x + x);
    }
    [[nodiscard]] std::uint32_t colour(std::size_t at) const { return picture_[at] & kRgb; }

  private:
    [[nodiscard]] int contrast(int x, int y) const;
    int blockVariance(int x, int y);

    const std::uint32_t* picture_ = nullptr;
    Rect rect_;
    int stride_ = 0;
    std::size_t blocksWide_ = 0;
    const std::uint8_t* still_ = nullptr;
    bool first_ = false;
    std::vector<int> variance_;  // per 8x8 block of the rectangle, -1 until asked for
};

}  // namespace quenlo::gif
