/*
 * Works out how far a pixel may be off its colour. For one frame, reset() takes in the picture,
 * the rectangle and the still counts and empties the variance cache; of() then returns the
 * smallest of the limits from the pixel's contrast, its block's variance and the caller's reach.
 * The picture and the still counts are held as pointers, so both must stay alive and unchanged
 * until the last of() of that frame: a variance once cached is not computed again before the next
 * reset().
 */
#include "platform/gif/pixel_latitude.h"

#include <algorithm>

#include "platform/gif/colour_table.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {
namespace {
constexpr int kBlock = 8;  // the windows SSIM is measured over
}  // namespace

void PixelLatitude::reset(const std::uint32_t* picture, const Rect& r, int stride,
                          const std::uint8_t* stillBands, bool first) {
    still_ = stillBands;
    first_ = first;
    picture_ = picture;
    rect_ = r;
    stride_ = stride;
    // Rounded up, so a rectangle 20 pixels wide has three blocks, the last one four wide.
    blocksWide_ = static_cast<std::size_t>((r.w + kBlock - 1) / kBlock);
    const auto blocksHigh = static_cast<std::size_t>((r.h + kBlock - 1) / kBlock);
    // Filled lazily: the coder asks only where a string would end, a small share of the
    // pixels, and a 4K frame has 130,000 blocks.
    variance_.assign(blocksWide_ * blocksHigh, -1);
}

int PixelLatitude::of(int x, int y, LatitudeReach reach) {
    // A contrast of 0 or 1 halves to 0, which settles the answer without computing a variance.
    const int edge = contrast(x, y) / 2;
    if (edge == 0) {
        return 0;
    }
    const bool still =
        still_ != nullptr && still_[(rect_.y + y) / ShownScreen::kBandRows] >= kStillFrames;
    // With kTextReach, a variance of 800 allows 160 on rows that moved but only 50 on still ones.
    const int divisor = still ? reach.stillDivisor : reach.varianceDivisor;
    return std::min({first_ ? reach.firstMost : reach.most, edge, blockVariance(x, y) / divisor});
}

int PixelLatitude::contrast(int x, int y) const {
    const auto stride = static_cast<std::size_t>(stride_);
    const std::size_t at = offset(x, y);
    const std::uint32_t c = picture_[at];
    int most = 0;
    const auto look = [&](std::size_t other) {
        most = std::max(most, distance(c, picture_[other]));
    };
    // Neighbours outside the rectangle are not looked at, although the picture has them: a
    // rectangle of one pixel has no contrast and so no latitude.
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
    // Zero is a valid result, of a block in one colour, so only a negative value means not
    // computed yet.
    if (v >= 0) {
        return v;
    }
    // Each channel's variance, weighted as distance() weighs the channels. 32-bit sums
    // suffice for 64 pixels (64 * 255^2 < 2^22) and let the compiler vectorize the rows.
    std::int32_t sumR = 0;
    std::int32_t sumG = 0;
    std::int32_t sumB = 0;
    std::int32_t squaresR = 0;
    std::int32_t squaresG = 0;
    std::int32_t squaresB = 0;
    const int x0 = static_cast<int>(bx) * kBlock;
    const int y0 = static_cast<int>(by) * kBlock;
    const int x1 = std::min(rect_.w, x0 + kBlock);
    const int y1 = std::min(rect_.h, y0 + kBlock);
    for (int row = y0; row < y1; ++row) {
        const std::uint32_t* px = picture_ + offset(0, row);
        for (int col = x0; col < x1; ++col) {
            const std::uint32_t c = px[col];
            const auto r = static_cast<std::int32_t>((c >> 16) & 0xFFU);
            const auto g = static_cast<std::int32_t>((c >> 8) & 0xFFU);
            const auto b = static_cast<std::int32_t>(c & 0xFFU);
            sumR += r;
            sumG += g;
            sumB += b;
            squaresR += r * r;
            squaresG += g * g;
            squaresB += b * b;
        }
    }
    const std::int64_t n = static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
    // This is the variance times n squared, which keeps the sums whole until the one division
    // below. With 32 pixels at 0 and 32 at 10 it is 64 * 3200 - 320 * 320 = 102400, and over 4096
    // that gives 25.
    const auto spread = [n](std::int64_t sum, std::int64_t squares) {
        return squares * n - sum * sum;
    };
    const std::int64_t weighted =
        3 * spread(sumR, squaresR) + 4 * spread(sumG, squaresG) + 2 * spread(sumB, squaresB);
    v = static_cast<int>(weighted / (n * n));
    return v;
}

}  // namespace quenlo::gif
