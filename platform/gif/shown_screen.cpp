/*
 * Tracks what the recording shows so far and tells which pixels a new picture changes. Two images
 * are kept: source_, the exact picture the frames were coded from, and shown_, the palette colours
 * they really put on the screen. A frame gets its rectangle and states from take(), or from
 * changedRect() and classify(); commit() then records what was coded, and age() counts how long
 * the bands of rows have gone unchanged. take() replaces source_ at once, so its frame has to be
 * committed, or the next comparison misses those changes.
 */
#include "platform/gif/shown_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/gif/colour_table.h"

namespace quenlo::gif {
namespace {

// The row is ORed together without an early exit, which leaves the loop free of branches; bits
// outside kRgb are dropped once at the end.
bool differs(const std::uint32_t* a, const std::uint32_t* b, int n) {
    std::uint32_t any = 0;
    for (int x = 0; x < n; ++x) {
        any |= a[x] ^ b[x];
    }
    return (any & kRgb) != 0;
}

// Narrows [left, right] to take in the first and last pixels of a differing row.
void widen(const std::uint32_t* a, const std::uint32_t* b, int n, int& left, int& right) {
    // Only pixels left of the current bound are tested, since others cannot move it. For bounds 7
    // and 8, a row differing at 5 and 9 gives 5 and 9, while one differing at 12 alone leaves left
    // at 7.
    for (int x = 0; x < left; ++x) {
        if (((a[x] ^ b[x]) & kRgb) != 0) {
            left = x;
            break;
        }
    }
    for (int x = n - 1; x > right; --x) {
        if (((a[x] ^ b[x]) & kRgb) != 0) {
            right = x;
            break;
        }
    }
}

// Whether a pixel changed is judged against the source picture, not against what is shown: if the
// source had another colour it is Changed, even where the screen happens to show the new one. If
// the source is equal, the pixel is Shown when the screen has that exact colour (1 + 0) and
// StandIn when it has another (1 + 1). `seen` is compared unmasked, so the palette colours that
// commit() stores must have no bits outside kRgb.
void classifyRow(const std::uint32_t* pic, const std::uint32_t* src, const std::uint32_t* seen,
                 int n, PixelState* out) {
    // Branch-free, so that it vectorizes: Changed 0, Shown 1, StandIn 2.
    static_assert(static_cast<int>(PixelState::Changed) == 0 &&
                  static_cast<int>(PixelState::Shown) == 1 &&
                  static_cast<int>(PixelState::StandIn) == 2);
    for (int x = 0; x < n; ++x) {
        const std::uint32_t c = pic[x] & kRgb;
        const auto same = static_cast<std::uint8_t>(c == (src[x] & kRgb));
        const auto off = static_cast<std::uint8_t>(c != seen[x]);
        out[x] = static_cast<PixelState>(same + (same & off));
    }
}

}  // namespace

// The band count is rounded up, so leftover rows at the bottom get a shorter band of their own.
ShownScreen::ShownScreen(int width, int height)
    : width_(width),
      height_(height),
      shown_(Rect{0, 0, width, height}.area()),
      still_(static_cast<std::size_t>((height + kBandRows - 1) / kBandRows)) {}

// The old pixels stay in the buffers; blank_ alone makes the next frame count as wholly Changed,
// until commit() clears it.
void ShownScreen::forget() {
    blank_ = true;
    std::fill(still_.begin(), still_.end(), std::uint8_t{0});
}

// `states` must be those of r, row by row. Bands that r does not touch count as unchanged, so an
// empty r ages the whole screen, and StandIn pixels do not reset a band either.
void ShownScreen::age(const Rect& r, const std::vector<PixelState>& states) {
    const auto w = static_cast<std::size_t>(r.w);
    std::size_t band = 0;
    for (std::uint8_t& still : still_) {
        const int top = static_cast<int>(band++) * kBandRows;
        const int y0 = std::max(top, r.y);
        const int y1 = std::min(top + kBandRows, r.y + r.h);
        bool changed = false;
        if (y0 < y1) {
            const auto* first = states.data() + static_cast<std::size_t>(y0 - r.y) * w;
            const auto* last = states.data() + static_cast<std::size_t>(y1 - r.y) * w;
            changed = std::find(first, last, PixelState::Changed) != last;
        }
        // Held at 255: wrapping round to 0 would make a long-still band look freshly changed.
        still = changed ? 0 : static_cast<std::uint8_t>(std::min(255, still + 1));
    }
}

// Gives the whole screen while blank and an empty rectangle when nothing differs. The picture's
// rows must be exactly width_ pixels apart.
Rect ShownScreen::changedRect(const std::uint32_t* picture) const {
    if (blank_) {
        return {0, 0, width_, height_};
    }
    const std::uint32_t* source = source_.pixels();
    auto rowDiffers = [&](int y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_;
        return differs(picture + off, source + off, width_);
    };
    int top = 0;
    while (top < height_ && !rowDiffers(top)) {
        ++top;
    }
    if (top == height_) {
        return {};
    }
    int bottom = height_ - 1;
    while (bottom > top && !rowDiffers(bottom)) {
        --bottom;
    }
    // The bounds start inside out, so the first differing row sets both of them. Row `top` is
    // known to differ, so they are valid after the loop.
    int left = width_;
    int right = -1;
    forEachRow(Rect{0, top, width_, bottom - top + 1}, width_, [&](std::size_t at, std::size_t) {
        widen(picture + at, source + at, width_, left, right);
    });
    return {left, top, right - left + 1, bottom - top + 1};
}

void ShownScreen::classify(const Rect& r, const std::uint32_t* picture,
                           std::vector<PixelState>& states) const {
    states.resize(r.area());
    // While blank there is nothing to compare with, and source_ may still be empty.
    if (blank_) {
        std::fill(states.begin(), states.end(), PixelState::Changed);
        return;
    }
    forEachRow(r, width_, [&](std::size_t at, std::size_t i) {
        // Branch-free, so that it vectorizes: Changed 0, Shown 1, StandIn 2.
        static_assert(static_cast<int>(PixelState::Changed) == 0 &&
                      static_cast<int>(PixelState::Shown) == 1 &&
                      static_cast<int>(PixelState::StandIn) == 2);
        classifyRow(picture + at, source_.pixels() + at, shown_.data() + at, r.w,
                    states.data() + i);
    });
}

void ShownScreen::commit(const IndexedFrame& frame, const std::uint32_t* picture) {
    const Rect& r = frame.rect;
    forEachRow(r, width_, [&](std::size_t at, std::size_t i) {
        const std::uint8_t* row = frame.indices.data() + i;
        std::uint32_t* seen = shown_.data() + at;
        for (int x = 0; x < r.w; ++x) {
            const std::uint8_t idx = row[x];
            // A kept pixel goes on showing its earlier colour. A negative keep equals no index, so
            // then the whole row is painted.
            seen[x] = idx != frame.keep ? frame.palette[idx] : seen[x];
        }
    });
    // After take(), the caller can pass the source's own pixels, and no copy is needed.
    if (picture != source_.pixels()) {
        // Coded from a picture of the caller's: the screen keeps a copy of its own.
        platform::PictureData copy = platform::PictureData::allocate(width_, height_);
        std::uint32_t* px = copy.mutablePixels();
        // Only r is taken from the new picture, so the rest must come from the previous source, or
        // be black if there was none.
        if (source_.empty()) {
            std::fill(px, px + shown_.size(), 0U);
        } else {
            std::copy(source_.pixels(), source_.pixels() + shown_.size(), px);
        }
        forEachRow(r, width_, [&](std::size_t at, std::size_t) {
            std::copy(picture + at, picture + at + r.w, px + at);
        });
        source_ = std::move(copy);
    }
    // Cleared whatever the size of r, so the first frame after forget() has to cover the whole
    // screen: pixels left out would count as shown from then on.
    blank_ = false;
}

Rect ShownScreen::take(platform::PictureData picture, std::vector<PixelState>& states) {
    // The stride matters as well as the size, because the code below finds row y at y * width_;
    // padded rows are repacked here.
    if (picture.width() != width_ || picture.height() != height_ ||
        picture.strideBytes() != static_cast<std::size_t>(width_) * 4U) {
        // Another size: cropped or padded with black into a picture of the screen's size.
        platform::PictureData fitted = platform::PictureData::allocate(width_, height_);
        // A 100x50 picture on a 120x40 screen gives w = 100 and h = 40: ten rows are cut off and
        // 20 columns filled with black.
        const int w = std::min(width_, picture.width());
        const int h = std::min(height_, picture.height());
        for (int y = 0; y < height_; ++y) {
            std::uint32_t* dst = fitted.mutablePixels() + static_cast<std::size_t>(y) * width_;
            int x = 0;
            if (y < h) {
                const std::uint32_t* src = picture.row(y);
                for (; x < w; ++x) {
                    dst[x] = src[x] & kRgb;
                }
            }
            // x is where copying stopped, or 0 for a row below the picture, which becomes black
            // throughout.
            std::fill(dst + x, dst + width_, 0U);
        }
        picture = std::move(fitted);
    }
    Rect r;
    if (blank_) {
        states.assign(shown_.size(), PixelState::Changed);
        r = {0, 0, width_, height_};
    } else {
        const std::uint32_t* pic = picture.pixels();
        const std::uint32_t* source = source_.pixels();
        int top = height_;
        int bottom = -1;
        int left = width_;
        int right = -1;
        for (int y = 0; y < height_; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            if (differs(pic + at, source + at, width_)) {
                top = std::min(top, y);
                bottom = y;
                widen(pic + at, source + at, width_, left, right);
            }
        }
        // If nothing differs, r stays empty and `states` keeps its old contents, so the caller has
        // to look at r first.
        if (bottom >= 0) {
            r = {left, top, right - left + 1, bottom - top + 1};
            states.resize(r.area());
            // This has to run before source_ is replaced below, or the picture would be compared
            // with itself and no pixel would be Changed.
            forEachRow(r, width_, [&](std::size_t at, std::size_t i) {
                classifyRow(pic + at, source + at, shown_.data() + at, r.w, states.data() + i);
            });
        }
    }
    // Kept, not copied: outside r it equals what frames were coded from, and inside r it is
    // what this frame codes. The canvas holds the same picture anyway.
    source_ = std::move(picture);
    return r;
}

}  // namespace quenlo::gif
