// Our LZW writer against giflib: its decoder must read back every index, and our data must
// never be larger than what giflib's encoder writes for the same indices.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/lzw.h"

namespace quenlo::gif {
namespace {

std::vector<std::uint8_t> giflibImageData(const std::vector<std::uint8_t>& px, int width,
                                          int bits) {
    std::vector<std::uint8_t> file;
    auto sink = [](GifFileType* g, const GifByteType* data, int n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        v->insert(v->end(), data, data + n);
        return n;
    };
    int err = 0;
    GifFileType* gif = EGifOpen(&file, sink, &err);
    EXPECT_NE(gif, nullptr);
    const int height = static_cast<int>(px.size()) / width;
    std::vector<GifColorType> colours(std::size_t{1} << bits);
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, nullptr), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, map), GIF_OK);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y) * width, width, row.begin());
        EXPECT_EQ(EGifPutLine(gif, row.data(), width), GIF_OK);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &err);
    // Header 13 bytes, image descriptor 10, local table, then the data; trailer last.
    const std::size_t start = 13 + 10 + 3 * (std::size_t{1} << bits);
    return {file.begin() + static_cast<std::ptrdiff_t>(start), file.end() - 1};
}

// Wraps image data in a one-frame GIF and decodes it with giflib.
std::vector<std::uint8_t> giflibDecode(const std::vector<std::uint8_t>& data, int width, int height,
                                       int bits) {
    std::vector<std::uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](int v) {
        file.push_back(static_cast<std::uint8_t>(v & 0xFF));
        file.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    file.insert(file.end(), {0, 0, 0, 0x2C, 0, 0, 0, 0});
    put16(width);
    put16(height);
    file.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    file.resize(file.size() + 3 * (std::size_t{1} << bits), 0);
    file.insert(file.end(), data.begin(), data.end());
    file.push_back(0x3B);

    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } source{&file, 0};
    auto read = [](GifFileType* g, GifByteType* dst, int n) {
        auto* s = static_cast<Source*>(g->UserData);
        const std::size_t k = std::min(static_cast<std::size_t>(n), s->bytes->size() - s->at);
        std::memcpy(dst, s->bytes->data() + s->at, k);
        s->at += k;
        return static_cast<int>(k);
    };
    int err = 0;
    GifFileType* gif = DGifOpen(&source, read, &err);
    EXPECT_NE(gif, nullptr);
    std::vector<std::uint8_t> px;
    if (gif != nullptr) {
        EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
        if (gif->ImageCount == 1) {
            const GifByteType* raster = gif->SavedImages[0].RasterBits;
            px.assign(raster, raster + static_cast<std::size_t>(width) * height);
        }
        DGifCloseFile(gif, &err);
    }
    return px;
}

struct Case {
    int bits, width, height, distinct;
    int runEvery;  // a new random index every N pixels on average; 1: noise
    int period;    // > 0: rows repeat with this period, like lines of text
};

std::vector<std::uint8_t> patterned(const Case& c, std::mt19937& rng) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width) * c.height);
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
        const std::size_t y = i / static_cast<std::size_t>(c.width);
        if (c.period > 0 && y >= static_cast<std::size_t>(c.period)) {
            px[i] = px[i - static_cast<std::size_t>(c.period * c.width)];
            continue;
        }
        if (rng() % static_cast<unsigned>(c.runEvery) == 0) {
            value = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(c.distinct));
        }
        px[i] = value;
    }
    return px;
}

TEST(Lzw, GiflibReadsBackEveryIndexFromNoMoreBytesThanItWrites) {
    // Small tables, full 8-bit tables with many resets, long runs, one pixel, repeating
    // rows, where keeping a full table beats clearing it, and 8-bit noise, coded literally.
    const Case cases[] = {{1, 7, 3, 2, 1, 0},        {2, 64, 48, 4, 16, 0},
                          {4, 100, 100, 16, 1, 0},   {8, 320, 200, 256, 1, 0},
                          {8, 640, 480, 200, 16, 0}, {8, 1, 1, 1, 1, 0},
                          {3, 500, 400, 1, 16, 0},   {8, 257, 255, 97, 1, 0},
                          {8, 800, 600, 40, 3, 7},   {5, 1024, 300, 32, 2, 19}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> px = patterned(c, rng);
        const std::vector<std::uint8_t> theirs = giflibImageData(px, c.width, c.bits);
        for (const LzwEffort effort :
             {LzwEffort::Flexible, LzwEffort::Trials, LzwEffort::Plain, LzwEffort::Kept}) {
            std::vector<std::uint8_t> ours;
            appendLzw(ours, px.data(), px.size(), c.bits, effort);
            EXPECT_EQ(giflibDecode(ours, c.width, c.height, c.bits), px)
                << "bits " << c.bits << " size " << c.width << "x" << c.height;
            // A table kept whatever comes may lose to giflib's clearing: it is tried, not trusted.
            if (effort != LzwEffort::Kept) {
                EXPECT_LE(ours.size(), theirs.size())
                    << "bits " << c.bits << " size " << c.width << "x" << c.height;
            }
            // Handed the guess a caller already made, LZW decides (literals or not) the same.
            std::vector<std::uint8_t> hinted;
            appendLzw(hinted, px.data(), px.size(), c.bits, effort,
                      sampledLzwBits(px.data(), px.size(), c.bits));
            EXPECT_EQ(hinted, ours) << "bits " << c.bits << " size " << c.width << "x" << c.height;
        }
    }
}

TEST(Lzw, AKeptTableGivesUpOnlyPastItsBudget) {
    // Repeating rows over many table fills: within a budget of its own size the data is the
    // same as with none; under a tenth of it the coder gives up, before the end.
    const Case c{8, 800, 600, 40, 3, 7};
    std::mt19937 rng(3);
    const std::vector<std::uint8_t> px = patterned(c, rng);
    std::vector<std::uint8_t> free;
    EXPECT_TRUE(appendLzw(free, px.data(), px.size(), c.bits, LzwEffort::Kept));
    std::vector<std::uint8_t> within;
    EXPECT_TRUE(
        appendLzw(within, px.data(), px.size(), c.bits, LzwEffort::Kept, 0, free.size() * 8));
    EXPECT_EQ(within, free);
    std::vector<std::uint8_t> past;
    EXPECT_FALSE(
        appendLzw(past, px.data(), px.size(), c.bits, LzwEffort::Kept, 0, free.size() * 8 / 10));
    EXPECT_LT(past.size(), free.size() / 2);
}

TEST(Lzw, LossyCoderWithNoRoomCodesExactlyAsPlainLzw) {
    // Runs, repeating rows and many table fills: the shortcuts the lossy coder takes along
    // strings it matched before (one, two or four pixels a lookup) must end every string
    // where plain LZW ends it, table clears included. Every pixel is still and shown as it
    // is, so no index may change.
    const Case cases[] = {{2, 64, 48, 4, 16, 0},     {3, 500, 400, 1, 16, 0},
                          {8, 640, 480, 200, 16, 0}, {8, 800, 600, 40, 3, 7},
                          {5, 1024, 300, 32, 2, 19}, {8, 4096, 64, 3, 50, 5},
                          {8, 320, 200, 256, 1, 0},  {8, 1, 1, 1, 1, 0}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px = patterned(c, rng);
        const std::vector<std::uint8_t> original = px;
        std::vector<std::uint32_t> palette;
        for (std::uint32_t g = 0; g < (1U << c.bits); ++g) {
            palette.push_back(0x010101U * g);
        }
        std::vector<std::uint32_t> colours(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) {
            colours[i] = palette[px[i]];
        }
        const std::vector<PixelState> states(px.size(), PixelState::Shown);
        PixelLatitude room;
        room.reset(colours.data(), {0, 0, c.width, c.height}, c.width);
        std::vector<std::uint8_t> lossy;
        appendLossyLzw(lossy, px.data(), px.size(), c.bits,
                       {palette, -1, colours.data(), states.data(), room, kTextReach});
        std::vector<std::uint8_t> plain;
        appendLzw(plain, original.data(), original.size(), c.bits, LzwEffort::Plain);
        EXPECT_EQ(lossy, plain) << "bits " << c.bits << " size " << c.width << "x" << c.height;
        EXPECT_EQ(px, original) << "bits " << c.bits << " size " << c.width << "x" << c.height;
    }
}

TEST(Lzw, LossyDataDecodesToTheIndicesItReportsAndStaysWithinItsLatitude) {
    // A noisy grey ramp over many table fills, some pixels transparent and some left as
    // shown; with 3 bits a table fills on less data than with 8.
    for (const int bits : {8, 3}) {
        constexpr int kW = 640;
        constexpr int kH = 240;
        const int greys = 1 << bits;
        std::vector<std::uint32_t> palette;
        for (int g = 0; g + 1 < greys; ++g) {
            palette.push_back(0x010101U * static_cast<std::uint32_t>(g));
        }
        const int keep = greys - 1;
        palette.push_back(0);
        std::mt19937 rng(11);
        const std::size_t n = std::size_t{kW} * kH;
        std::vector<std::uint8_t> px(n);
        std::vector<std::uint32_t> colours(n);
        std::vector<std::uint32_t> shown(n);
        std::vector<PixelState> states(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto g = static_cast<int>((i % kW) * static_cast<std::size_t>(keep) / kW);
            const int noisy = std::clamp(g + static_cast<int>(rng() % 3) - 1, 0, keep - 1);
            colours[i] = palette[static_cast<std::size_t>(noisy)];
            shown[i] = palette[static_cast<std::size_t>(g)];
            const bool still = rng() % 8 == 0;
            states[i] = still ? PixelState::Shown : PixelState::Changed;
            px[i] = still ? static_cast<std::uint8_t>(rng() % 2 == 0 ? keep : g)
                          : static_cast<std::uint8_t>(noisy);
            if (still) {
                colours[i] = shown[i];
            }
        }
        const std::vector<std::uint8_t> original = px;
        std::vector<std::uint8_t> exact;
        appendLzw(exact, original.data(), n, bits, LzwEffort::Plain);
        std::vector<std::uint8_t> lossy;
        PixelLatitude room;
        room.reset(colours.data(), {0, 0, kW, kH}, kW);
        appendLossyLzw(lossy, px.data(), n, bits,
                       {palette, keep, shown.data(), states.data(), room, {30, 1, 1, 30}});
        // With 3 bits every grey holds more than a hundredth of the picture: none may stray.
        std::array<std::size_t, 256> uses{};
        for (const std::uint8_t idx : original) {
            ++uses[idx];
        }
        EXPECT_EQ(giflibDecode(lossy, kW, kH, bits), px) << "bits " << bits;
        EXPECT_LT(lossy.size(), exact.size()) << "bits " << bits;
        for (std::size_t i = 0; i < n; ++i) {
            if (px[i] == original[i]) {
                continue;
            }
            const int d = distance(colours[i], px[i] == keep ? shown[i] : palette[px[i]]);
            if (states[i] != PixelState::Changed) {
                ASSERT_EQ(palette[px[i]], shown[i]) << i;
            } else {
                const int own = distance(colours[i], palette[original[i]]);
                if (d > own) {
                    ASSERT_LT(uses[original[i]], n / 100) << i;  // common colours stay
                }
                ASSERT_LE(d, own + 30) << i;
            }
        }
    }
}

}  // namespace
}  // namespace quenlo::gif
