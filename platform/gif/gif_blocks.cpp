/*
 * Appends the byte blocks of a GIF to a buffer the caller owns: the file header once, then one
 * image after another. Both image writers share appendImageHead() and then pass the indices to the
 * LZW coder. The bit count from bitsFor() ties the parts together, since the size field, the
 * padded colour table and the LZW code size must agree. The trailer byte is left to the caller.
 */
#include "platform/gif/gif_blocks.h"

#include "platform/gif/lzw.h"

namespace quenlo::gif {
namespace {

// GIF stores 16-bit values low byte first: 300 (0x012C) becomes 0x2C, 0x01.
void put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// The smallest table that holds the colours, with at least two entries: 5 colours give 3 bits, 256
// give 8, and 0 or 1 give 1. The size fields have three bits for bits - 1, so 256 colours is the
// limit.
int bitsFor(std::size_t colours) {
    int bits = 1;
    while ((std::size_t{1} << bits) < colours) {
        ++bits;
    }
    return bits;
}

// A colour table of 2^bits entries: `palette`, then black.
void appendColours(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& palette,
                   int bits) {
    const std::size_t entries = std::size_t{1} << bits;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t c = i < palette.size() ? palette[i] : 0;
        // Colours are 0xRRGGBB and written red first; the casts drop the higher bits.
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

}  // namespace

void appendFileHeader(int width, int height, std::vector<std::uint8_t>& out,
                      const std::vector<std::uint32_t>& global) {
    const char* sig = "GIF89a";
    out.insert(out.end(), sig, sig + 6);
    put16(out, width);
    put16(out, height);
    if (global.empty()) {
        out.insert(out.end(), {0x00, 0x00, 0x00});
    } else {
        const int bits = bitsFor(global.size());
        // Table present, 8 bits per primary, then the table size: 5 colours give bits = 3 and the
        // byte 0xF2.
        out.push_back(static_cast<std::uint8_t>(0x80 | (7 << 4) | (bits - 1)));
        out.insert(out.end(), {0x00, 0x00});
        appendColours(out, global, bits);
    }
    // Application extension: loop forever.
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    const char* app = "NETSCAPE2.0";
    out.insert(out.end(), app, app + 11);
    // The two bytes after 0x01 are the loop count, where 0 means no limit; the last zero ends the
    // extension.
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
}

namespace {

// Everything of a frame up to its LZW data.
void appendImageHead(std::vector<std::uint8_t>& out, const Rect& r, std::uint16_t delayCs,
                     int transparent, const std::vector<std::uint32_t>& palette, int bits,
                     bool global) {
    // Disposal 1 (leave in place) so later frames can build on this one.
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<std::uint8_t>((1 << 2) | (transparent >= 0 ? 1 : 0)));
    put16(out, delayCs);
    // Without transparency the index is written as 0, which decoders ignore because the flag bit
    // is clear.
    out.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    out.push_back(0);

    out.push_back(0x2C);
    put16(out, r.x);
    put16(out, r.y);
    put16(out, r.w);
    put16(out, r.h);
    if (global) {
        out.push_back(0);
        return;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    appendColours(out, palette, bits);
}

}  // namespace

bool appendImage(std::vector<std::uint8_t>& out, const Rect& r, std::uint16_t delayCs,
                 int transparent, const std::vector<std::uint32_t>& palette,
                 const std::uint8_t* indices, LzwEffort lzw, bool global, std::uint64_t sampledBits,
                 std::uint64_t maxBits) {
    const int bits = bitsFor(palette.size());
    const std::size_t start = out.size();
    appendImageHead(out, r, delayCs, transparent, palette, bits, global);
    const std::uint64_t head = (out.size() - start) * 8;
    // maxBits covers the whole frame, so the head is taken off first. A local table of 256 colours
    // makes a head of 8 + 10 + 768 = 786 bytes, or 6288 bits; a limit of 10000 leaves 3712 for the
    // LZW data. Equality must return here too, because a remainder of 0 would mean no limit. The
    // head stays in out.
    if (maxBits > 0 && head >= maxBits) {
        return false;
    }
    return appendLzw(out, indices, r.area(), bits, lzw, sampledBits,
                     maxBits > 0 ? maxBits - head : 0);
}

void appendLossyImage(std::vector<std::uint8_t>& out, const Rect& r, std::uint16_t delayCs,
                      std::uint8_t* indices, const LzwLatitude& latitude, bool global,
                      std::uint64_t sampledBits) {
    // Even with global set, the palette's size decides the LZW code size, so the indices must fit
    // in these bits.
    const int bits = bitsFor(latitude.palette.size());
    appendImageHead(out, r, delayCs, latitude.keep, latitude.palette, bits, global);
    appendLossyLzw(out, indices, r.area(), bits, latitude, sampledBits);
}

void appendTransparentFrame(std::vector<std::uint8_t>& out, int w, int h, std::uint16_t delayCs) {
    const std::vector<std::uint8_t> zeros(Rect{0, 0, w, h}.area());
    // Two entries are the smallest colour table, and index 0, used by each pixel, is the
    // transparent one.
    appendImage(out, {0, 0, w, h}, delayCs, 0, {0, 0}, zeros.data());
}

}  // namespace quenlo::gif
