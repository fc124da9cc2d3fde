// Pictures, temporary folders and comparisons shared by the GIF tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/pixel_latitude.h"
#include "platform/picture_data.h"
#include "tests/gif/gif_reader.h"

namespace quenlo::gif::test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quenlo-gif-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { remove(); }
    // Also for a death test's child: it runs the test from its start with folders of its own,
    // and ends with _Exit, which runs no destructors.
    void remove() const {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) {
            ++n;
        }
        return n;
    }

  private:
    std::string path_;
};

using PixelFn = std::function<std::uint32_t(int x, int y)>;

inline platform::PictureData picture(int w, int h, const PixelFn& fn) {
    platform::PictureData p = platform::PictureData::allocate(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Screen grabs carry junk in the alpha byte: the encoder must ignore it.
            p.mutablePixels()[y * w + x] = 0x5A000000U | (fn(x, y) & 0xFFFFFFU);
        }
    }
    return p;
}

inline platform::PictureData noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    return picture(w, h, [&](int, int) { return static_cast<std::uint32_t>(rng()); });
}

// A smooth picture of thousands of colours, as photos and gradients have.
inline platform::PictureData gradient(int w, int h, int phase) {
    return picture(w, h, [=](int x, int y) {
        const auto r = static_cast<std::uint32_t>((x * 255 / w + phase) & 255);
        const auto g = static_cast<std::uint32_t>(y * 255 / h);
        const auto b = static_cast<std::uint32_t>(((x + y) * 3 + phase * 5) & 255);
        return (r << 16) | (g << 8) | b;
    });
}

inline std::uint32_t pixelAt(const platform::PictureData& p, int x, int y) {
    return p.row(y)[x] & 0xFFFFFFU;
}

// Compares a shown screen with the picture it should be (cropped or padded black).
inline int mismatches(const std::vector<std::uint32_t>& canvas, int w, int h,
                      const platform::PictureData& p) {
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t want = x < p.width() && y < p.height() ? pixelAt(p, x, y) : 0U;
            bad += canvas[static_cast<std::size_t>(y) * w + x] != want ? 1 : 0;
        }
    }
    return bad;
}

// Pixels of a shown screen further from the picture it should be (cropped or padded black)
// than the frame that coded them may let them stray: inside the frame's rectangle, more than
// the latitude text gets (and `slack`, the stand-ins left unrepaired), outside it at all
// (unless `insideOnly`). Zero where what differs is what the eye does not see.
inline int beyondLatitude(const ShownFrame& f, int w, int h, const platform::PictureData& p,
                          int slack = 0, bool insideOnly = false) {
    const std::vector<std::uint32_t>& canvas = f.canvas;
    std::vector<std::uint32_t> want(static_cast<std::size_t>(w) * h, 0U);
    for (int y = 0; y < std::min(h, p.height()); ++y) {
        for (int x = 0; x < std::min(w, p.width()); ++x) {
            want[static_cast<std::size_t>(y) * w + x] = pixelAt(p, x, y);
        }
    }
    const Rect r{f.x, f.y, f.width, f.height};
    PixelLatitude room;
    room.reset(want.data(), r, w);
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            const bool in = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            if (insideOnly && !in) {
                continue;
            }
            int allowed = 0;
            if (in) {
                allowed = std::max(slack, room.of(x - r.x, y - r.y, kTextReach));
            }
            bad += distance(canvas[at], want[at]) > allowed ? 1 : 0;
        }
    }
    return bad;
}

inline double psnr(const std::vector<std::uint32_t>& canvas, const platform::PictureData& p) {
    double sum = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const std::uint32_t a = canvas[static_cast<std::size_t>(y) * p.width() + x];
            const std::uint32_t b = pixelAt(p, x, y);
            for (int s = 0; s < 24; s += 8) {
                const double d = static_cast<double>((a >> s) & 255U) - ((b >> s) & 255U);
                sum += d * d;
            }
        }
    }
    const double mse = sum / (3.0 * p.width() * p.height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quenlo::gif::test
