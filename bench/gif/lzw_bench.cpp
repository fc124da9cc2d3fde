// Our LZW writer against giflib's EGifPutLine on the same 1920x1080 indices: time and bytes.
// (That giflib reads our data back is checked in tests/gif/lzw_test.cpp.)
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/gif/lzw.h"

namespace {

// Has giflib write a complete one-image GIF into memory, then returns just the image data, so that
// its size can be set against what appendLzw produces.
std::vector<std::uint8_t> viaGiflib(const std::vector<std::uint8_t>& px, int w, int h) {
    std::vector<std::uint8_t> file;
    // giflib takes a plain function pointer, so the lambda captures nothing and reaches the vector
    // through UserData. Returning n reports the whole chunk as written.
    auto sink = [](GifFileType* g, const GifByteType* d, int n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        v->insert(v->end(), d, d + n);
        return n;
    };
    int err = 0;
    GifFileType* gif = EGifOpen(&file, sink, &err);
    std::vector<GifColorType> colours(256);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, nullptr);
    EGifPutImageDesc(gif, 0, 0, w, h, false, map);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        // EGifPutLine wants a row it may modify, and px is const, so each line goes through a
        // scratch copy.
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y) * w, w, row.begin());
        EGifPutLine(gif, row.data(), w);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &err);
    // Skips 13 bytes of header and screen descriptor, 10 of image descriptor and 768 of local
    // colour map (256 x 3), 791 in all, and drops the one-byte trailer at the end.
    return {file.begin() + 13 + 10 + 768, file.end() - 1};
}

template <typename F>
double medianMs(F&& f) {
    std::vector<double> t;
    for (int i = 0; i < 15; ++i) {
        const auto s = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s)
                        .count());
    }
    // With 15 runs the result is t[7], so a few slow runs do not move it.
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    constexpr int W = 1920;
    constexpr int H = 1080;
    // The fixed seed gives the same pixels on every run.
    std::mt19937 rng(3);
    struct Kind {
        const char* name;
        unsigned runEvery;  // new random index every N pixels on average
    };
    for (const Kind k : {Kind{"screen-like", 24}, Kind{"dithered", 1}}) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H);
        std::uint8_t v = 0;
        for (auto& p : px) {
            // For 24 this holds about once in 24 pixels, giving runs; for 1 the remainder is
            // always 0, so every pixel draws a new index.
            if (rng() % k.runEvery == 0) {
                v = static_cast<std::uint8_t>(rng() % 256);
            }
            p = v;
        }
        std::vector<std::uint8_t> ours;
        std::vector<std::uint8_t> theirs;
        const double oursMs = medianMs([&] {
            // Without this the output of all 15 runs would pile up and the byte count would be
            // wrong.
            ours.clear();
            quenlo::gif::appendLzw(ours, px.data(), px.size(), 8);
        });
        const double theirsMs = medianMs([&] { theirs = viaGiflib(px, W, H); });
        std::printf(
            "%s 1920x1080: ours %.2f ms, giflib %.2f ms, ratio %.2f, bytes %zu vs %zu, "
            "ratio %.3f\n",
            k.name, oursMs, theirsMs, oursMs / theirsMs, ours.size(), theirs.size(),
            static_cast<double>(ours.size()) / static_cast<double>(theirs.size()));
    }
}
