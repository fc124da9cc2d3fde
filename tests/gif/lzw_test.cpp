// Our LZW writer must produce exactly giflib's bytes: then any decoder that reads giflib's
// files reads ours, and the speed gain costs nothing in size.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

TEST(Lzw, SameBytesAsGiflib) {
    struct Case {
        int bits, width, height, distinct;
        bool runs;
    };
    // Small tables, full 8-bit tables with many resets, long runs, one pixel.
    const Case cases[] = {{1, 7, 3, 2, false},      {2, 64, 48, 4, true},
                          {4, 100, 100, 16, false}, {8, 320, 200, 256, false},
                          {8, 640, 480, 200, true}, {8, 1, 1, 1, false},
                          {3, 500, 400, 1, true},   {8, 257, 255, 97, false}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width) * c.height);
        std::uint8_t value = 0;
        for (auto& p : px) {
            if (!c.runs || rng() % 16 == 0) {
                value = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(c.distinct));
            }
            p = value;
        }
        std::vector<std::uint8_t> ours;
        appendLzw(ours, px.data(), px.size(), c.bits);
        EXPECT_EQ(ours, giflibImageData(px, c.width, c.bits))
            << "bits " << c.bits << " size " << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace quenlo::gif
