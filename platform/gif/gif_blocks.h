// The blocks of a GIF89a file that the encoder writes: header, one image, trailer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/lzw.h"
#include "platform/gif/rect.h"

namespace quenlo::gif {

// GIF89a header, logical screen descriptor with `global` as the global colour table (none
// when empty) padded to a power of two, and a loop-forever extension.
void appendFileHeader(int width, int height, std::vector<std::uint8_t>& out,
                      const std::vector<std::uint32_t>& global = {});
inline constexpr std::uint8_t kGifTrailer = 0x3B;

// One frame: graphic control extension (disposal "leave in place", the delay, transparent
// index or -1 for none), image descriptor for r, a local colour table of `palette` padded
// to a power of two, and the LZW data of r.area() indices. With `global`, no local table:
// the indices are the global table's, and `palette` only sets the LZW code size.
// `sampledBits` and `maxBits` (of the whole frame): as appendLzw takes them, with
// indexBits(palette.size()); false where the frame came out longer than `maxBits`.
bool appendImage(std::vector<std::uint8_t>& out, const Rect& r, std::uint16_t delayCs,
                 int transparent, const std::vector<std::uint32_t>& palette,
                 const std::uint8_t* indices, LzwEffort lzw = LzwEffort::Trials,
                 bool global = false, std::uint64_t sampledBits = 0, std::uint64_t maxBits = 0);

// The same with latitude.palette and latitude.keep, and LZW that may change indices within
// `latitude` (see appendLossyLzw); `indices` then holds what was coded.
void appendLossyImage(std::vector<std::uint8_t>& out, const Rect& r, std::uint16_t delayCs,
                      std::uint8_t* indices, const LzwLatitude& latitude, bool global = false,
                      std::uint64_t sampledBits = 0);

// A fully transparent frame of w x h at the origin: keeps the timing and shows nothing new.
void appendTransparentFrame(std::vector<std::uint8_t>& out, int w, int h, std::uint16_t delayCs);

}  // namespace quenlo::gif
