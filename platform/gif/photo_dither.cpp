#include "platform/gif/photo_dither.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/gif/colour_table.h"

namespace quenlo::gif {
namespace {

// 8x8 Bayer thresholds: any 4x4 block of it holds a sixteenth of the range at every step,
// so a mix as small as 1/16 shows in each block.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kBayer{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// A pixel differing from a neighbour by more than this in a channel is on an edge (text,
// a window border): those keep their nearest colour, a mix there would only blur them.
constexpr int kSmooth = 5;
// Palette colours further apart than this (distance()) are not mixed: the pattern between
// them would show as noise where the banding it replaces hardly does.
constexpr int kMostMix = distance(0, 0x060606);  // six levels in each channel

// How far past c the other end of a mix is looked for, in levels of its largest channel.
constexpr int kReach = 4;

int channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFFU); }

bool near(std::uint32_t a, std::uint32_t b) {
    for (int s = 0; s < 24; s += 8) {
        if (std::abs(channel(a, s) - channel(b, s)) > kSmooth) {
            return false;
        }
    }
    return true;
}

std::uint32_t clamped(int r, int g, int b) {
    const auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

}  // namespace

void ditherSmooth(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
                  const std::vector<PixelState>& states, LossyPalette& palette,
                  IndexedFrame& frame) {
    const int stride = screen.width();
    const int height = screen.height();
    const std::uint8_t* const still = screen.blank() ? nullptr : screen.stillBands();
    const std::vector<std::uint32_t>& colours = palette.colours();
    const auto keep = static_cast<std::uint8_t>(frame.keep);
    const bool transparent = frame.keep >= 0;
    std::uint8_t* const out = frame.indices.data();
    frame.held.assign(frame.indices.size(), 0);
    std::uint8_t* const held = frame.held.data();
    const auto w = static_cast<std::size_t>(r.w);
    // Mixes the pixel at (x, y) of r, if it is on a smooth area.
    const auto mix = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
        const int sx = r.x + x;
        const int sy = r.y + y;
        const std::size_t at = static_cast<std::size_t>(sy) * static_cast<std::size_t>(stride) +
                               static_cast<std::size_t>(sx);
        const std::uint32_t c = picture[at] & kRgb;
        const std::uint32_t p1 = colours[out[i]];
        if (p1 == c) {
            return;
        }
        const bool smooth =
            (sx == 0 || near(c, picture[at - 1])) &&
            (sx + 1 >= stride || near(c, picture[at + 1])) &&
            (sy == 0 || near(c, picture[at - static_cast<std::size_t>(stride)])) &&
            (sy + 1 >= height || near(c, picture[at + static_cast<std::size_t>(stride)]));
        if (!smooth) {
            return;
        }
        // Beyond c as seen from p1, far enough to leave p1's lookup bin (4 levels): the
        // entry nearest there is the other end of the mix.
        const int er = channel(c, 16) - channel(p1, 16);
        const int eg = channel(c, 8) - channel(p1, 8);
        const int eb = channel(c, 0) - channel(p1, 0);
        const int largest = std::max({std::abs(er), std::abs(eg), std::abs(eb)});
        const int step = std::max(1, (kReach + largest - 1) / largest);
        const std::uint8_t i2 = palette.nearest(clamped(
            channel(c, 16) + er * step, channel(c, 8) + eg * step, channel(c, 0) + eb * step));
        const std::uint32_t p2 = colours[i2];
        const int span = distance(p2, p1);
        if (p2 == p1 || span > kMostMix) {
            return;
        }
        // The share of p2 in the mix nearest to c, in 64ths of the pattern: c's offset from p1
        // along p1 -> p2, in distance()'s weights.
        const int along = 3 * er * (channel(p2, 16) - channel(p1, 16)) +
                          4 * eg * (channel(p2, 8) - channel(p1, 8)) +
                          2 * eb * (channel(p2, 0) - channel(p1, 0));
        if (along <= 0) {
            return;
        }
        const int share = std::min(64, along * 64 / span);
        if (kBayer[static_cast<std::size_t>(sy & 7)][static_cast<std::size_t>(sx & 7)] < share) {
            out[i] = i2;
            held[i] = 1;
        }
    };
    // Only blocks of the screen's 4x4 grid that nearest colours would show as one flat
    // colour where the picture is not: elsewhere the bands are too narrow to show, and a
    // pattern there costs bytes (a gradient photo at 1440p: 40% more for the whole frame).
    // Told from the whole block, also where it reaches out of r, so that it is told alike
    // whatever rectangle a frame codes.
    const auto coded = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
        return states[i] == PixelState::Changed && !(transparent && out[i] == keep);
    };
    for (int by = r.y & ~3; by < r.y + r.h; by += 4) {
        static_assert(ShownScreen::kBandRows % 4 == 0);
        if (still != nullptr && still[by / ShownScreen::kBandRows] < kStillFrames) {
            continue;
        }
        for (int bx = r.x & ~3; bx < r.x + r.w; bx += 4) {
            const int x0 = std::max(bx, r.x) - r.x;
            const int y0 = std::max(by, r.y) - r.y;
            const int x1 = std::min(bx + 4, r.x + r.w) - r.x;
            const int y1 = std::min(by + 4, r.y + r.h) - r.y;
            bool any = false;
            for (int y = y0; y < y1 && !any; ++y) {
                for (int x = x0; x < x1 && !any; ++x) {
                    any = coded(x, y);
                }
            }
            if (!any) {
                continue;
            }
            const std::uint32_t* const corner =
                picture + static_cast<std::size_t>(by) * static_cast<std::size_t>(stride) +
                static_cast<std::size_t>(bx);
            const std::uint32_t base = corner[0] & kRgb;
            const std::uint8_t index = palette.nearest(base);
            bool flat = true;
            bool varied = false;
            for (int y = 0; y < 4 && flat && by + y < height; ++y) {
                const std::uint32_t* row =
                    corner + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
                for (int x = 0; x < 4 && bx + x < stride; ++x) {
                    const std::uint32_t c = row[x] & kRgb;
                    if (c != base) {
                        varied = true;
                        if (palette.nearest(c) != index) {
                            flat = false;
                            break;
                        }
                    }
                }
            }
            if (!flat || !varied) {
                continue;
            }
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    if (coded(x, y)) {
                        mix(x, y);
                    }
                }
            }
        }
    }
}

}  // namespace quenlo::gif
