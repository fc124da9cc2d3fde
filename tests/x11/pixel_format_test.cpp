// Image rows of every screen format we read, to 0xAARRGGBB.
#include "platform/x11/pixel_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenlo::x11 {
namespace {

struct FormatCase {
    const char* name;
    PixelFormat format;
    std::vector<std::uint8_t> bytes;  // one pixel as the server sends it
    std::uint32_t argb;
    bool native;  // on this (little-endian) machine
};

constexpr PixelFormat k565{16, 32, false, 0xF800, 0x7E0, 0x1F};
constexpr PixelFormat k555{16, 32, false, 0x7C00, 0x3E0, 0x1F};
constexpr PixelFormat k888{32, 32, false, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelFormat kBgr888{32, 32, false, 0xFF, 0xFF00, 0xFF0000};
constexpr PixelFormat k101010{32, 32, false, 0x3FF00000, 0xFFC00, 0x3FF};
constexpr PixelFormat msb(PixelFormat f) {
    f.msbFirst = true;
    return f;
}

const FormatCase kCases[] = {
    // r=16/31 g=32/63 b=8/31, rounded to the nearest 8-bit value
    {"565", k565, {0x08, 0x84}, 0xFF848242, false},
    {"565 MSB first", msb(k565), {0x84, 0x08}, 0xFF848242, false},
    {"565 full scale", k565, {0xFF, 0xFF}, 0xFFFFFFFF, false},
    {"555", k555, {0x10, 0x7C}, 0xFFFF0084, false},
    {"888", k888, {0x33, 0x22, 0x11, 0x00}, 0xFF112233, true},
    {"888 MSB first", msb(k888), {0x00, 0x11, 0x22, 0x33}, 0xFF112233, false},
    {"888 blue high", kBgr888, {0x11, 0x22, 0x33, 0x00}, 0xFF112233, false},
    // r=1023 g=512 b=1: 10 bits each
    {"10-10-10", k101010, {0x01, 0x00, 0xF8, 0x3F}, 0xFFFF8000, false},
    {"10-10-10 MSB first", msb(k101010), {0x3F, 0xF8, 0x00, 0x01}, 0xFFFF8000, false},
};

TEST(PixelConverter, everyFormatToArgb) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format.isNative(), c.native);
        // 3 x 2 pixels, rows padded to 32 bits; the pixel under test last, after a padded row.
        constexpr std::size_t kW = 3;
        const std::size_t stride = c.format.strideBytes(static_cast<int>(kW));
        ASSERT_EQ(stride % 4, 0U);
        std::vector<std::uint8_t> src(stride * 2, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), src.begin() + stride + 2 * c.bytes.size());
        std::vector<std::uint32_t> dst(kW * 2, 0);
        PixelConverter(c.format).convert(src.data(), stride, static_cast<int>(kW), 2, dst.data(),
                                         kW * 4);
        EXPECT_EQ(dst[kW + 2], c.argb) << std::hex << dst[kW + 2];
        EXPECT_EQ(dst[0], 0xFF000000U);
        EXPECT_EQ(dst[kW + 1], 0xFF000000U);
    }
}

}  // namespace
}  // namespace quenlo::x11
