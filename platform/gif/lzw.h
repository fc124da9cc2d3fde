// GIF LZW image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlo::gif {

// Appends the LZW minimum code size, the data sub-blocks and the block terminator for
// `count` colour indices of `colorBits` bits each (1..8). Produces the same bytes as
// giflib's EGifPutLine, only faster (see bench/gif/lzw_bench.cpp).
void appendLzw(std::vector<std::uint8_t>& out, const std::uint8_t* indices, std::size_t count,
               int colorBits);

}  // namespace quenlo::gif
