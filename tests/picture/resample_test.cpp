/*
 * Checks picture reduction and cropping on small synthetic pictures whose right answer can be
 * worked out by hand. The weight tables are tested first, on their own, because the picture tests
 * rest on them: weights that leave a gap or miss their total would shift colours or drop strokes.
 * Whole pictures then go through a Resampler built for one source and one target size. The crop
 * tests compare row addresses as well as values, since a crop has to point into the original
 * pixels.
 */
#include "platform/picture/resample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <tuple>

namespace quenlo::picture {
namespace {

// Rows are packed with no padding, so pixel (x, y) sits at y * width + x. The callback is a plain
// function pointer, so a lambda passed here cannot capture anything.
platform::PictureData filled(int width, int height, std::uint32_t (*pixel)(int x, int y)) {
    platform::PictureData p = platform::PictureData::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.mutablePixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)] = pixel(x, y);
        }
    }
    return p;
}

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFFU); }

TEST(Resample, TapsCoverTheSourceAndAddUpExactly) {
    for (const auto& [source, length] :
         {std::tuple{3840, 1920}, std::tuple{1920, 1280}, std::tuple{10, 3}, std::tuple{7, 7},
          std::tuple{1, 1}, std::tuple{1000, 100}}) {
        const auto taps = Resampler::taps(source, length);
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(length));
        // One past the last source pixel reached so far. A tap starting beyond it would leave
        // source pixels that no output pixel counts.
        int nextUncovered = 0;
        for (const auto& t : taps) {
            EXPECT_GE(t.first, 0);
            EXPECT_LE(t.first + static_cast<int>(t.weights.size()), source);
            // The weights are integers out of 4096. A sum of 4095 would already darken a flat area
            // slightly.
            EXPECT_EQ(std::accumulate(t.weights.begin(), t.weights.end(), 0), 4096);
            EXPECT_LE(t.first, nextUncovered) << source << "->" << length;
            nextUncovered = std::max(nextUncovered, t.first + static_cast<int>(t.weights.size()));
        }
        EXPECT_EQ(nextUncovered, source);
    }
    // Same size: each pixel is itself.
    for (const auto& t : Resampler::taps(5, 5)) {
        EXPECT_EQ(t.weights.size(), 1U);
    }
}

TEST(Resample, OnePixelStripesAverageToGreyNotToOneOfThem) {
    // Picking pixels would give all black or all white; every stroke must count.
    const auto stripes = filled(
        400, 300, [](int x, int y) { return ((x + y) % 2 == 0) ? 0xFFFFFFFFU : 0xFF000000U; });
    for (const auto& [w, h] : {std::tuple{200, 150}, std::tuple{300, 225}, std::tuple{128, 96}}) {
        Resampler r(400, 300, w, h);
        const platform::PictureData out = r.reduce(stripes);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        // Away from the edges, where the lobes are cut short.
        for (int y = 4; y < h - 4; ++y) {
            for (int x = 4; x < w - 4; ++x) {
                const std::uint32_t p = out.row(y)[x];
                for (const int shift : {0, 8, 16}) {
                    // Black and white average to 127.5, so 116 to 140 passes.
                    ASSERT_NEAR(channel(p, shift), 128, 12) << w << "x" << h << " at " << x;
                }
            }
        }
    }
}

TEST(Resample, FlatColoursStayExactAndChannelsStayApart) {
    // Three different channel values, so a swap or a leak between channels shows.
    const auto flat = filled(333, 77, [](int, int) { return 0xFF123456U; });
    const platform::PictureData out = Resampler(333, 77, 100, 23).reduce(flat);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            ASSERT_EQ(out.row(y)[x], 0xFF123456U);
        }
    }
}

TEST(Resample, AnEdgeStaysWhereItWas) {
    // Left half red, right half blue: at 50% the boundary moves to half its column.
    const auto halves =
        filled(64, 8, [](int x, int) { return x < 32 ? 0xFFFF0000U : 0xFF0000FFU; });
    const platform::PictureData out = Resampler(64, 8, 32, 4).reduce(halves);
    // The edge at column 32 lands between output columns 15 and 16; columns 10 and 21 lie equally
    // far from it on either side.
    EXPECT_GT(channel(out.row(2)[10], 16), 240);
    EXPECT_LT(channel(out.row(2)[10], 0), 15);
    EXPECT_GT(channel(out.row(2)[21], 0), 240);
    EXPECT_LT(channel(out.row(2)[21], 16), 15);
}

TEST(Resample, RefusesAPictureOfAnotherSize) {
    Resampler r(100, 100, 50, 50);
    EXPECT_TRUE(r.reduce(filled(99, 100, [](int, int) { return 0U; })).empty());
}

TEST(Crop, SharesThePixelsAndClipsToThePicture) {
    const auto p =
        filled(100, 50, [](int x, int y) { return static_cast<std::uint32_t>(y * 1000 + x); });
    const platform::PictureData part = cropView(p, {10, 20, 30, 5});
    ASSERT_EQ(part.width(), 30);
    ASSERT_EQ(part.height(), 5);
    EXPECT_EQ(part.row(0), p.row(20) + 10);  // no copy
    // Row 20 + 4 and column 10 + 29 of the original.
    EXPECT_EQ(part.row(4)[29], 24U * 1000 + 39);
    // Columns 90 to 119 are asked for, but the picture ends at 99.
    EXPECT_EQ(cropView(p, {90, 40, 30, 30}).width(), 10);
    EXPECT_TRUE(cropView(p, {100, 0, 10, 10}).empty());
    EXPECT_TRUE(cropView(p, {-20, 0, 10, 10}).empty());
    EXPECT_EQ(cropView(p, {0, 0, 100, 50}).row(0), p.row(0));
}

}  // namespace
}  // namespace quenlo::picture
