// GIF LZW image data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gif/pixel_latitude.h"
#include "platform/gif/rect.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

enum class LzwEffort {
    Flexible,  // Trials, and a kept table's strings may end early where that reaches further
    Trials,    // keep a full string table wherever a trial shows it codes shorter
    Plain,     // clear it whenever it fills, as giflib does: one pass over the data
    Kept,      // never clear it: the first full table codes the rest, with Flexible's strings
};

// Appends the LZW minimum code size, the data sub-blocks and the block terminator for
// `count` colour indices of `colorBits` bits each (1..8). Codes like giflib's EGifPutLine
// until the string table fills; from then on, with Trials, a full table is kept instead of
// cleared wherever a trial shows it codes shorter (see bench/gif/lzw_bench.cpp); with
// Flexible, strings coded from a full table are chosen with one string of lookahead; with Kept,
// the first full table is kept to the end (one pass), its strings chosen as Flexible's. Data that
// LZW would expand (noise) gets literal codes instead, one per index. `sampledBits`, when not
// 0, is what sampledLzwBits gave for the same indices and colorBits: not worked out again.
// `maxBits`, when not 0, is a budget: Kept gives up on data that runs past it (`out` then
// holds a part); false if it did or the data came out longer.
bool appendLzw(std::vector<std::uint8_t>& out, const std::uint8_t* indices, std::size_t count,
               int colorBits, LzwEffort effort = LzwEffort::Trials, std::uint64_t sampledBits = 0,
               std::uint64_t maxBits = 0);

// Bits plain LZW (a table cleared whenever it fills) spends on up to three stretches of
// 32768 indices (start, middle, end): a quick guess at which of two codings of the same
// pixels comes out shorter.
// With `map`, as if every index i were (*map)[i] (no mapped copy of the whole: at 4K, 8 MB).
std::uint64_t sampledLzwBits(const std::uint8_t* indices, std::size_t count, int colorBits,
                             const std::array<std::uint8_t, 256>* map = nullptr);

// Room to change indices so that LZW strings run longer. The indices are those of the
// rectangle `room` was reset for, over the picture it was reset with (the colours they stand
// for); `shown` is what a decoder shows, screen-sized. A Changed pixel (`states`, one per index)
// may become any other index whose colour is within its latitude (`room`, with `reach`) as close to
// its picture colour as its own, or `keep` (the transparent index, -1 for none) where what is shown
// is, unless its own colour holds a hundredth of the rectangle (backgrounds, text colours: those
// stay exact); any other pixel, and one coded `keep`, only a colour no further from it than what is
// shown: still content does not drift. A pixel `held` marks (one byte per index) stays as it is.
struct LzwLatitude {
    const std::vector<std::uint32_t>& palette;
    int keep;
    const std::uint32_t* shown;
    const PixelState* states;
    PixelLatitude& room;
    LatitudeReach reach;
    const std::uint8_t* held = nullptr;  // IndexedFrame::held, or null
};

// As appendLzw with Plain effort, but each index may change within `latitude` where that
// lets the current string go on; `indices` then holds what was coded.
void appendLossyLzw(std::vector<std::uint8_t>& out, std::uint8_t* indices, std::size_t count,
                    int colorBits, const LzwLatitude& latitude, std::uint64_t sampledBits = 0);

}  // namespace quenlo::gif
