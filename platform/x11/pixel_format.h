// How a TrueColor/DirectColor screen lays out its pixels in an image, and the
// conversion of such an image into our pictures' 0xAARRGGBB words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlo::x11 {

struct PixelFormat {
    int bitsPerPixel = 32;  // 16 or 32
    int scanlinePad = 32;   // rows are padded to a multiple of this many bits
    bool msbFirst = false;  // the server's image byte order
    std::uint32_t redMask = 0xFF0000U;
    std::uint32_t greenMask = 0xFF00U;
    std::uint32_t blueMask = 0xFFU;

    // Bytes per image row of `width` pixels.
    [[nodiscard]] std::size_t strideBytes(int width) const;
    // True when an image already is 0xAARRGGBB words in this machine's byte order.
    [[nodiscard]] bool isNative() const;
};

// What each value of a channel shows on a DirectColor screen (its colour map), as 8 bits;
// index = the channel's value in a pixel.
struct ChannelRamps {
    std::vector<std::uint8_t> red, green, blue;
    bool operator==(const ChannelRamps&) const = default;
};
// The ramps of a TrueColor screen: each channel scaled to 8 bits, rounded.
ChannelRamps linearRamps(const PixelFormat& format);

// Turns image rows of one format into 0xFFRRGGBB words, each channel scaled to 8 bits,
// or looked up in `ramps` where given.
class PixelConverter {
  public:
    explicit PixelConverter(const PixelFormat& format, const ChannelRamps* ramps = nullptr);

    void convert(const std::uint8_t* src, std::size_t srcStride, int width, int height,
                 std::uint32_t* dst, std::size_t dstStride) const;

  private:
    struct Channel {
        unsigned shift = 0;
        std::uint32_t mask = 0;             // after the shift
        std::vector<std::uint32_t> toByte;  // value -> the channel's 8 bits, in place
    };
    [[nodiscard]] std::uint32_t toArgb(std::uint32_t pixel) const;

    PixelFormat format_;
    Channel channels_[3];
    std::vector<std::uint32_t> table16_;  // every 16-bit pixel, converted once
};

}  // namespace quenlo::x11
