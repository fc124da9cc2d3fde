#include "platform/pipewire/frame_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenlo::pipewire {
namespace {

platform::PictureData filled(int w, int h, std::uint32_t value) {
    platform::PictureData p = platform::PictureData::allocate(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.mutablePixels()[y * w + x] = value;
        }
    }
    return p;
}

TEST(CopyFrame, KeepsBgrxAndSwapsRgbxHonouringTheStride) {
    // 2x2 pixels, 12 bytes a line (4 bytes of padding the copy must skip).
    const std::vector<std::uint8_t> source = {0x10, 0x20, 0x30, 0x00, 0x11, 0x21, 0x31, 0x00,
                                              0xEE, 0xEE, 0xEE, 0xEE, 0x12, 0x22, 0x32, 0x00,
                                              0x13, 0x23, 0x33, 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
    const platform::PictureData bgrx = platform::PictureData::allocate(2, 2);
    copyFrame(source.data(), 12, PixelOrder::BGRx, bgrx);
    EXPECT_EQ(bgrx.row(0)[0] & 0xFFFFFFU, 0x302010U);
    EXPECT_EQ(bgrx.row(1)[1] & 0xFFFFFFU, 0x332313U);

    const platform::PictureData rgbx = platform::PictureData::allocate(2, 2);
    copyFrame(source.data(), 12, PixelOrder::RGBx, rgbx);
    EXPECT_EQ(rgbx.row(0)[0] & 0xFFFFFFU, 0x102030U);
    EXPECT_EQ(rgbx.row(1)[0] & 0xFFFFFFU, 0x122232U);
}

// A frame of w x h pixels of one colour as a stream delivers it, bytes in `order`, with four
// bytes of padding at the end of each line.
struct StreamFrame {
    std::vector<std::uint8_t> bytes;
    FrameView view;
    StreamFrame(int w, int h, std::uint32_t rgb, PixelOrder order) {
        const std::size_t stride = static_cast<std::size_t>(w) * 4U + 4U;
        bytes.assign(stride * static_cast<std::size_t>(h), 0xEE);
        const auto r = static_cast<std::uint8_t>(rgb >> 16U);
        const auto g = static_cast<std::uint8_t>(rgb >> 8U);
        const auto b = static_cast<std::uint8_t>(rgb);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &bytes[stride * y + static_cast<std::size_t>(x) * 4U];
                p[0] = order == PixelOrder::BGRx ? b : r;
                p[1] = g;
                p[2] = order == PixelOrder::BGRx ? r : b;
                p[3] = 0;
            }
        }
        view = {bytes.data(), stride, order, w, h};
    }
};

TEST(Compose, CropsPadsAndBlacksOutWhatNoMonitorCovers) {
    // Desktop 6x3: monitor A's place is 3x2 at (0,0) but its frame is 4x3 (cropped); B's
    // place is 3x3 at (3,0) but its frame is 2x2 (padded) and comes in RGBx order.
    const DesktopLayout layout{6, 3, {{0, 0, 3, 2}, {3, 0, 3, 3}}};
    const platform::PictureData target = filled(6, 3, 0x777777);
    const StreamFrame a(4, 3, 0xAAAAAA, PixelOrder::BGRx);
    const StreamFrame b(2, 2, 0xB0B1B2, PixelOrder::RGBx);
    compose(layout, {a.view, b.view}, target);
    const std::vector<std::string> expected = {"AAABBK", "AAABBK", "KKKKKK"};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            const char want = expected[y][x];
            const std::uint32_t colour = want == 'A' ? 0xAAAAAA : want == 'B' ? 0xB0B1B2 : 0;
            EXPECT_EQ(target.row(y)[x] & 0xFFFFFFU, colour) << "at " << x << "," << y;
        }
    }
}

TEST(Compose, SkipsAStreamThatHasNoFrameYet) {
    const DesktopLayout layout{4, 1, {{0, 0, 2, 1}, {2, 0, 2, 1}}};
    const platform::PictureData target = filled(4, 1, 0x777777);
    const StreamFrame b(2, 1, 0xBBBBBB, PixelOrder::BGRx);
    compose(layout, {FrameView{}, b.view}, target);
    EXPECT_EQ(target.row(0)[0], 0U);
    EXPECT_EQ(target.row(0)[3] & 0xFFFFFFU, 0xBBBBBBU);
}

TEST(PicturePool, ReusesABufferOnlyOnceNobodyHoldsIt) {
    PicturePool pool;
    platform::PictureData first = pool.acquire(8, 8);
    const std::uint32_t* pixels = first.pixels();
    platform::PictureData shared = first;  // e.g. the canvas still shows it
    first = {};
    const platform::PictureData second = pool.acquire(8, 8);
    EXPECT_NE(second.pixels(), pixels);
    shared = {};
    const platform::PictureData third = pool.acquire(8, 8);
    EXPECT_EQ(third.pixels(), pixels);
    EXPECT_TRUE(pool.acquire(0, 8).empty());
}

TEST(PicturePool, PicturesOutliveTheirPool) {
    platform::PictureData kept;
    {
        PicturePool pool;
        kept = pool.acquire(4, 4);
        kept.mutablePixels()[0] = 42;
    }
    EXPECT_EQ(kept.pixels()[0], 42U);
}

// The UI thread fills pooled buffers while the encoder's thread reads and lets go of the ones
// it was given: a picture must never change under its holder.
TEST(PicturePool, AHeldPictureIsNeverRewritten) {
    constexpr int W = 64;
    constexpr int H = 64;
    constexpr std::ptrdiff_t N = std::ptrdiff_t{W} * H;
    PicturePool pool;
    std::mutex mutex;
    std::vector<platform::PictureData> handed;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread producer([&] {
        for (std::uint32_t k = 1; k <= 2000 || (seen < 200 && k < 2000000); ++k) {
            platform::PictureData p = pool.acquire(W, H);
            std::fill(p.mutablePixels(), p.mutablePixels() + N, k);
            std::lock_guard lock(mutex);
            handed.push_back(std::move(p));
        }
        done = true;
    });
    int torn = 0;
    while (!done || !handed.empty()) {
        std::vector<platform::PictureData> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(handed);
        }
        for (const platform::PictureData& p : taken) {
            ++seen;
            const std::uint32_t first = p.pixels()[0];
            for (std::ptrdiff_t i = 0; i < N; ++i) {
                torn += p.pixels()[i] != first ? 1 : 0;
            }
        }
    }
    producer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(seen, 200);
}

}  // namespace
}  // namespace quenlo::pipewire
