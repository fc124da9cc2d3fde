/*
 * Turns rows of 16- or 32-bit screen pixels into opaque 0xFFRRGGBB words by table lookup. The
 * constructor builds one table per colour channel, from the caller's ramps or from evenly scaled
 * ones, with the results already shifted into place so that a pixel is just three lookups joined
 * by OR. For 16-bit formats it goes further and works out every possible pixel once, and convert()
 * then needs a single lookup.
 */
#include "platform/x11/pixel_format.h"

#include <bit>
#include <cstring>

namespace quenlo::x11 {

// Rounds the row up to whole pad units, then to bytes: 3 pixels of 16 bits with a 32-bit pad are
// 48 bits, padded to 64, so 8 bytes. A pad of zero or less counts as 8 bits.
std::size_t PixelFormat::strideBytes(int width) const {
    const std::size_t pad = scanlinePad > 0 ? static_cast<std::size_t>(scanlinePad) : 8U;
    const std::size_t bits =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
    return (bits + pad - 1) / pad * pad / 8U;
}

bool PixelFormat::isNative() const {
    return bitsPerPixel == 32 && msbFirst == (std::endian::native == std::endian::big) &&
           redMask == 0xFF0000U && greenMask == 0xFF00U && blueMask == 0xFFU;
}

namespace {
std::vector<std::uint8_t> linearRamp(std::uint32_t mask) {
    if (mask == 0) {
        return {};
    }
    // The channel's largest value once shifted down: 0xF800 gives 31, so the ramp has 32 entries,
    // and value 16 becomes (16 * 255 + 15) / 31 = 132.
    const std::uint32_t max = mask >> std::countr_zero(mask);
    std::vector<std::uint8_t> ramp(static_cast<std::size_t>(max) + 1U);
    for (std::uint32_t v = 0; v <= max; ++v) {
        // Rounded, so full scale stays full scale: 31 -> 255, 1023 -> 255.
        ramp[v] =
            static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255U + max / 2U) / max);
    }
    return ramp;
}
}  // namespace

ChannelRamps linearRamps(const PixelFormat& format) {
    return {linearRamp(format.redMask), linearRamp(format.greenMask), linearRamp(format.blueMask)};
}

PixelConverter::PixelConverter(const PixelFormat& format, const ChannelRamps* ramps)
    : format_(format) {
    const std::uint32_t masks[3] = {format.redMask, format.greenMask, format.blueMask};
    const ChannelRamps linear = ramps == nullptr ? linearRamps(format) : ChannelRamps{};
    const ChannelRamps& r = ramps == nullptr ? linear : *ramps;
    const std::vector<std::uint8_t>* ramp[3] = {&r.red, &r.green, &r.blue};
    for (int i = 0; i < 3; ++i) {
        Channel& ch = channels_[i];
        if (masks[i] == 0) {
            // Shift and mask stay 0 for this channel, so each pixel looks up entry 0 and the table
            // needs no other.
            ch.toByte = {0};  // a channel the screen lacks reads as 0
            continue;
        }
        ch.shift = static_cast<unsigned>(std::countr_zero(masks[i]));
        ch.mask = masks[i] >> ch.shift;
        // Red lands at bit 16, green at bit 8 and blue at bit 0.
        const unsigned outShift = 16U - 8U * static_cast<unsigned>(i);
        ch.toByte.resize(static_cast<std::size_t>(ch.mask) + 1U);
        for (std::uint32_t v = 0; v <= ch.mask; ++v) {
            // A ramp shorter than the channel's range shows the values past its end as 0.
            ch.toByte[v] = v < ramp[i]->size() ? std::uint32_t{(*ramp[i])[v]} << outShift : 0;
        }
    }
    if (format.bitsPerPixel == 16) {
        table16_.resize(65536);
        // Must come after the channel tables are filled, since toArgb() reads them.
        for (std::uint32_t p = 0; p < 65536U; ++p) {
            table16_[p] = toArgb(p);
        }
    }
}

std::uint32_t PixelConverter::toArgb(std::uint32_t pixel) const {
    std::uint32_t out = 0xFF000000U;
    for (const Channel& ch : channels_) {
        out |= ch.toByte[(pixel >> ch.shift) & ch.mask];
    }
    return out;
}

// Both strides are in bytes, so rows may carry padding on either side.
void PixelConverter::convert(const std::uint8_t* src, std::size_t srcStride, int width, int height,
                             std::uint32_t* dst, std::size_t dstStride) const {
    const bool msb = format_.msbFirst;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + srcStride * static_cast<std::size_t>(y);
        auto* d = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) +
                                                   dstStride * static_cast<std::size_t>(y));
        if (format_.bitsPerPixel == 16) {
            for (int x = 0; x < width; ++x, s += 2) {
                // Joined byte by byte, so this machine's own byte order does not matter: 0x12,
                // 0x34 is 0x1234 when msb is set and 0x3412 otherwise.
                const std::uint32_t p =
                    msb ? (std::uint32_t{s[0]} << 8U) | s[1] : (std::uint32_t{s[1]} << 8U) | s[0];
                d[x] = table16_[p];
            }
        } else {
            // The tables and shifts in locals: this loop runs for every pixel of the screen.
            const Channel& r = channels_[0];
            const Channel& g = channels_[1];
            const Channel& b = channels_[2];
            const std::uint32_t* rt = r.toByte.data();
            const std::uint32_t* gt = g.toByte.data();
            const std::uint32_t* bt = b.toByte.data();
            const bool swap = msb != (std::endian::native == std::endian::big);
            for (int x = 0; x < width; ++x, s += 4) {
                std::uint32_t p = 0;
                // Copied rather than read through a cast pointer, as the source bytes need not be
                // aligned for a 32-bit read.
                std::memcpy(&p, s, 4);
                if (swap) {
                    p = __builtin_bswap32(p);
                }
                d[x] = 0xFF000000U | rt[(p >> r.shift) & r.mask] | gt[(p >> g.shift) & g.mask] |
                       bt[(p >> b.shift) & b.mask];
            }
        }
    }
}

}  // namespace quenlo::x11
