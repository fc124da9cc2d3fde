#include "platform/gif/pixel_latitude.h"

#include <algorithm>
#include <array>

#include "platform/gif/colour_table.h"

namespace quenlo::gif {
namespace {
constexpr int kBlock = 8;  // the windows SSIM is measured over
}  // namespace

void PixelLatitude::reset(const std::uint32_t* picture, const Rect& r, int stride) {
    picture_ = picture;
    rect_ = r;
    stride_ = stride;
    blocksWide_ = static_cast<std::size_t>((r.w + kBlock - 1) / kBlock);
    const auto blocksHigh = static_cast<std::size_t>((r.h + kBlock - 1) / kBlock);
    // Filled lazily: the coder asks only where a string would end, a small share of the
    // pixels, and a 4K frame has 130,000 blocks.
    variance_.assign(blocksWide_ * blocksHigh, -1);
}

int PixelLatitude::of(int x, int y, LatitudeReach reach) {
    const int edge = contrast(x, y) / 2;
    if (edge == 0) {
        return 0;
    }
    return std::min({reach.most, edge, blockVariance(x, y) / reach.varianceDivisor});
}

int PixelLatitude::contrast(int x, int y) const {
    const auto stride = static_cast<std::size_t>(stride_);
    const std::size_t at =
        static_cast<std::size_t>(rect_.y + y) * stride + static_cast<std::size_t>(rect_.x + x);
    const std::uint32_t c = picture_[at];
    int most = 0;
    const auto look = [&](std::size_t other) {
        most = std::max(most, distance(c, picture_[other]));
    };
    if (x > 0) {
        look(at - 1);
    }
    if (x + 1 < rect_.w) {
        look(at + 1);
    }
    if (y > 0) {
        look(at - stride);
    }
    if (y + 1 < rect_.h) {
        look(at + stride);
    }
    return most;
}

int PixelLatitude::blockVariance(int x, int y) {
    const auto bx = static_cast<std::size_t>(x / kBlock);
    const auto by = static_cast<std::size_t>(y / kBlock);
    int& v = variance_[by * blocksWide_ + bx];
    if (v >= 0) {
        return v;
    }
    // Each channel's variance, weighted as distance() weighs the channels.
    std::array<std::int64_t, 3> sum{};
    std::array<std::int64_t, 3> squares{};
    std::int64_t n = 0;
    const int x0 = static_cast<int>(bx) * kBlock;
    const int y0 = static_cast<int>(by) * kBlock;
    for (int row = y0; row < std::min(rect_.h, y0 + kBlock); ++row) {
        const std::uint32_t* px =
            picture_ + static_cast<std::size_t>(rect_.y + row) * static_cast<std::size_t>(stride_) +
            static_cast<std::size_t>(rect_.x);
        for (int col = x0; col < std::min(rect_.w, x0 + kBlock); ++col) {
            const std::uint32_t c = px[col];
            for (std::size_t s = 0; s < 3; ++s) {
                const std::int64_t level = (c >> (16 - 8 * s)) & 0xFFU;
                sum[s] += level;
                squares[s] += level * level;
            }
            ++n;
        }
    }
    constexpr std::array<std::int64_t, 3> kWeights{3, 4, 2};  // as distance(): r, g, b
    std::int64_t weighted = 0;
    for (std::size_t s = 0; s < 3; ++s) {
        weighted += kWeights[s] * (squares[s] * n - sum[s] * sum[s]);
    }
    v = static_cast<int>(weighted / (n * n));
    return v;
}

}  // namespace quenlo::gif
