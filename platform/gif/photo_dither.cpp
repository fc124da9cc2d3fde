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
constexpr int kSmooth = 12;
// Palette colours further apart than this (distance()) are not mixed: the pattern between
// them would show as noise where the banding it replaces hardly does.
constexpr int kMostMix = 3 * 24 * 24 + 4 * 24 * 24 + 2 * 24 * 24;

// How far past c the other end of a mix is looked for, in levels of its largest channel.
constexpr int kReach = 3;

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

void ditherSmooth(const Rect& r, const std::uint32_t* picture, int stride, int height,
                  const std::vector<PixelState>& states, LossyPalette& palette,
                  IndexedFrame& frame) {
    const std::vector<std::uint32_t>& colours = palette.colours();
    const auto keep = static_cast<std::uint8_t>(frame.keep);
    const bool transparent = frame.keep >= 0;
    std::uint8_t* const out = frame.indices.data();
    frame.held.assign(frame.indices.size(), 0);
    std::uint8_t* const held = frame.held.data();
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        const int y = static_cast<int>(i / static_cast<std::size_t>(r.w)) + r.y;
        for (int x = 0; x < r.w; ++x) {
            if (states[i + x] != PixelState::Changed || (transparent && out[i + x] == keep)) {
                continue;
            }
            const std::uint32_t c = picture[at + x] & kRgb;
            const std::uint32_t p1 = colours[out[i + x]];
            if (p1 == c) {
                continue;
            }
            const int sx = r.x + x;
            const bool smooth = (sx == 0 || near(c, picture[at + x - 1])) &&
                                (sx + 1 >= stride || near(c, picture[at + x + 1])) &&
                                (y == 0 || near(c, picture[at + x - stride])) &&
                                (y + 1 >= height || near(c, picture[at + x + stride]));
            if (!smooth) {
                continue;
            }
            // Beyond c as seen from p1, far enough to leave p1's lookup bin (4 levels): the
            // entry nearest there is the other end of the mix.
            const int er = channel(c, 16) - channel(p1, 16);
            const int eg = channel(c, 8) - channel(p1, 8);
            const int eb = channel(c, 0) - channel(p1, 0);
            const int largest = std::max({std::abs(er), std::abs(eg), std::abs(eb)});
            const int step = std::max(1, (kReach + largest - 1) / largest);
            const std::uint8_t i2 = palette.nearest(clamped(channel(c, 16) + er * step,
                                                            channel(c, 8) + eg * step,
                                                            channel(c, 0) + eb * step));
            const std::uint32_t p2 = colours[i2];
            const int dr = channel(p2, 16) - channel(p1, 16);
            const int dg = channel(p2, 8) - channel(p1, 8);
            const int db = channel(p2, 0) - channel(p1, 0);
            const int span = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (p2 == p1 || span > kMostMix) {
                continue;
            }
            // The share of p2 in the mix nearest to c, in 64ths of the pattern.
            const int along = 3 * er * dr + 4 * eg * dg + 2 * eb * db;
            if (along <= 0) {
                continue;
            }
            const int share = std::min(64, along * 64 / span);
            if (kBayer[static_cast<std::size_t>(y & 7)][static_cast<std::size_t>(sx & 7)] < share) {
                out[i + x] = i2;
                held[i + x] = 1;
            }
        }
    });
}

}  // namespace quenlo::gif
