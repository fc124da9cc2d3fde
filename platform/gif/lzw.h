// GIF LZW image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlo::gif {

enum class LzwEffort {
    Flexible,  // Trials, and a kept table's strings may end early where that reaches further
    Trials,    // keep a full string table wherever a trial shows it codes shorter
    Plain,     // clear it whenever it fills, as giflib does: one pass over the data
};

// Appends the LZW minimum code size, the data sub-blocks and the block terminator for
// `count` colour indices of `colorBits` bits each (1..8). Codes like giflib's EGifPutLine
// until the string table fills; from then on, with Trials, a full table is kept instead of
// cleared wherever a trial shows it codes shorter (see bench/gif/lzw_bench.cpp); with
// Flexible, strings coded from a full table are chosen with one string of lookahead. Data that
// LZW would expand (noise) gets literal codes instead, one per index.
void appendLzw(std::vector<std::uint8_t>& out, const std::uint8_t* indices, std::size_t count,
               int colorBits, LzwEffort effort = LzwEffort::Trials);

}  // namespace quenlo::gif
