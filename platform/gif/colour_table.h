// Colour -> palette index for at most 256 colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlo::gif {

// A picture's colour without its alpha byte, which screen grabs fill with junk.
inline constexpr std::uint32_t kRgb = 0x00FFFFFFU;

// The colour distance palettes are chosen by (green weighs most, blue least).
constexpr int distance(std::uint32_t a, std::uint32_t b) {
    const int dr = static_cast<int>((a >> 16) & 0xFFU) - static_cast<int>((b >> 16) & 0xFFU);
    const int dg = static_cast<int>((a >> 8) & 0xFFU) - static_cast<int>((b >> 8) & 0xFFU);
    const int db = static_cast<int>(a & 0xFFU) - static_cast<int>(b & 0xFFU);
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Bits an index takes with a table of this many entries (at least 1, as GIF wants).
inline int indexBits(std::size_t entries) {
    int bits = 1;
    while ((std::size_t{1} << bits) < entries) {
        ++bits;
    }
    return bits;
}

// How many of the n indices are each index. Four counts, summed after: in a run of one index
// each count would wait for the one before it, and UI frames are mostly runs.
inline std::array<std::size_t, 256> countUses(const std::uint8_t* indices, std::size_t n) {
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        ++part[0][indices[k]];
        ++part[1][indices[k + 1]];
        ++part[2][indices[k + 2]];
        ++part[3][indices[k + 3]];
    }
    for (; k < n; ++k) {
        ++part[0][indices[k]];
    }
    std::array<std::size_t, 256> uses{};
    for (std::size_t e = 0; e < uses.size(); ++e) {
        uses[e] = std::size_t{part[0][e]} + part[1][e] + part[2][e] + part[3][e];
    }
    return uses;
}

// Open addressing in a fixed array: no allocation per frame.
class ColourTable {
  public:
    ColourTable() { clear(); }

    void clear() {
        keys_.fill(kFree);
        size_ = 0;
    }
    // Index of c, appending it to `palette` if new; -1 when new and `limit` colours are
    // already in.
    int find(std::uint32_t c, std::vector<std::uint32_t>& palette, int limit) {
        std::uint32_t slot = hash(c);
        while (keys_[slot] != kFree) {
            if (keys_[slot] == c) {
                return values_[slot];
            }
            slot = (slot + 1) & kMask;
        }
        if (size_ >= limit) {
            return -1;
        }
        keys_[slot] = c;
        values_[slot] = static_cast<std::uint8_t>(size_);
        palette.push_back(c);
        return size_++;
    }
    // Index of c, or -1.
    [[nodiscard]] int lookup(std::uint32_t c) const {
        std::uint32_t slot = hash(c);
        while (keys_[slot] != kFree) {
            if (keys_[slot] == c) {
                return values_[slot];
            }
            slot = (slot + 1) & kMask;
        }
        return -1;
    }

  private:
    static constexpr std::uint32_t kMask = 1023U;
    static constexpr std::uint32_t kFree = 0xFFFFFFFFU;  // never a colour: alpha is masked off
    static std::uint32_t hash(std::uint32_t c) { return (c * 2654435761U) >> 22; }

    std::array<std::uint32_t, kMask + 1> keys_{};
    std::array<std::uint8_t, kMask + 1> values_{};
    int size_ = 0;
};

}  // namespace quenlo::gif
