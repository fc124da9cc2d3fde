/*
 * Shrinks pictures with fixed-point filter weights, and cuts views out of them without copying
 * pixels. Building a Resampler works out the weights for both axes from the two sizes alone, so
 * one object serves a whole run of equal-sized pictures. Each output row is first summed down the
 * source rows into a shared scratch row, then summed across into the output pixels. Weights carry
 * 12 fractional bits and the scratch row 4, so the last step drops 16.
 */
#include "platform/picture/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace quenlo::picture {

namespace {

constexpr int WEIGHT_ONE = 4096;  // weights in 1/4096
constexpr int LOBES = 3;

// The value at zero is set apart because the formula would divide zero by zero there. The negative
// lobes keep edges sharp but let sums stray outside 0 to 255.
double lanczos(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    if (std::abs(x) >= LOBES) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return LOBES * std::sin(px) * std::sin(px / LOBES) / (px * px);
}

}  // namespace

platform::PictureData cropView(const platform::PictureData& picture, Area area) {
    const int x0 = std::max(area.x, 0);
    const int y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, picture.width());
    const int y1 = std::min(area.y + area.height, picture.height());
    if (picture.empty() || x1 <= x0 || y1 <= y0) {
        return {};
    }
    if (x0 == 0 && y0 == 0 && x1 == picture.width() && y1 == picture.height()) {
        return picture;
    }
    // The view keeps the whole picture's stride, so its rows are generally not packed: step
    // through them with row() or strideBytes().
    return {x1 - x0, y1 - y0, picture.strideBytes(), picture.row(y0) + x0, picture.owner()};
}

std::vector<Resampler::Taps> Resampler::taps(int sourceLength, int length) {
    std::vector<Taps> out(static_cast<std::size_t>(std::max(length, 0)));
    if (length <= 0 || sourceLength <= 0) {
        return out;
    }
    // Stretched over the source when reducing, so every source pixel counts.
    const double factor = std::max(1.0, static_cast<double>(sourceLength) / length);
    // Halving 100 pixels to 50 gives factor 2 and support 6. Output pixel 10 is centred at 21, so
    // source pixels 15 to 27 are tried; 27 lies beyond the third lobe, weighs nothing and is
    // trimmed, leaving 12 taps.
    const double support = LOBES * factor;
    std::vector<double> weights;
    for (int i = 0; i < length; ++i) {
        const double centre = (i + 0.5) * sourceLength / length;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(sourceLength - 1, static_cast<int>(std::ceil(centre + support)));
        weights.clear();
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos((j + 0.5 - centre) / factor);
            weights.push_back(w);
            sum += w;
        }
        // Trimmed of zero weights at both ends, and rounded so the weights add up exactly.
        std::size_t lo = 0;
        std::size_t hi = weights.size();
        Taps& t = out[static_cast<std::size_t>(i)];
        t.weights.reserve(hi);
        int total = 0;
        std::vector<int> rounded(weights.size());
        for (std::size_t k = 0; k < weights.size(); ++k) {
            // Dividing by the sum makes up for taps cut off at the picture's borders, which would
            // otherwise come out darker or lighter.
            rounded[k] = static_cast<int>(std::lround(weights[k] / sum * WEIGHT_ONE));
            total += rounded[k];
        }
        const auto biggest = static_cast<std::size_t>(
            std::max_element(rounded.begin(), rounded.end()) - rounded.begin());
        // The rounding remainder goes to the largest weight, where it matters least. With an exact
        // total, a flat colour stays exactly that colour.
        rounded[biggest] += WEIGHT_ONE - total;
        // Zeros between other weights must stay, since a weight's position gives its source pixel.
        while (lo < hi && rounded[lo] == 0) {
            ++lo;
        }
        while (hi > lo && rounded[hi - 1] == 0) {
            --hi;
        }
        t.first = first + static_cast<int>(lo);
        for (std::size_t k = lo; k < hi; ++k) {
            t.weights.push_back(static_cast<std::int16_t>(rounded[k]));
        }
    }
    return out;
}

// Sizes are clamped to between 1 and the source's. The weights down use the clamped height_, so
// that member must stay declared before down_.
Resampler::Resampler(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(std::clamp(width, 1, std::max(sourceWidth, 1))),
      height_(std::clamp(height, 1, std::max(sourceHeight, 1))),
      down_(taps(sourceHeight, height_)) {
    firsts_.reserve(static_cast<std::size_t>(width_));
    offsets_.reserve(static_cast<std::size_t>(width_) + 1);
    for (const Taps& t : taps(sourceWidth, width_)) {
        firsts_.push_back(t.first);
        offsets_.push_back(static_cast<int>(weights_.size()));
        weights_.insert(weights_.end(), t.weights.begin(), t.weights.end());
    }
    // A closing offset, so the last pixel also finds its end at x + 1.
    offsets_.push_back(static_cast<int>(weights_.size()));
}

platform::PictureData Resampler::reduce(const platform::PictureData& source) {
    if (source.width() != sourceWidth_ || source.height() != sourceHeight_) {
        return {};
    }
    platform::PictureData out = platform::PictureData::allocate(width_, height_);
    // Down first, over whole rows of bytes (a loop the compiler vectorises), then across the
    // fewer output rows, where each pixel gathers its taps.
    const auto rowBytes = static_cast<std::size_t>(sourceWidth_) * 4U;
    std::vector<std::int32_t>& column = column_;
    column.resize(rowBytes);
    for (int y = 0; y < height_; ++y) {
        const Taps& t = down_[static_cast<std::size_t>(y)];
        // The row is reused and summed into, so the previous row's values must go first.
        std::fill(column.begin(), column.end(), 0);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const auto* bytes =
                reinterpret_cast<const std::uint8_t*>(source.row(t.first + static_cast<int>(k)));
            const std::int32_t w = t.weights[k];
            for (std::size_t i = 0; i < rowBytes; ++i) {
                column[i] += w * bytes[i];
            }
        }
        // Kept at 4 fractional bits for the pass across.
        for (std::int32_t& v : column) {
            // A flat 200 arrives as 819200 and becomes 3200; across, 3200 * 4096 shifted by 16
            // gives 200 again. Overshoot is not clamped yet, so the pass across can still cancel
            // it.
            v = (v + 128) >> 8;
        }
        std::uint32_t* dst =
            out.mutablePixels() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (int x = 0; x < width_; ++x) {
            const auto begin = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(x)]);
            const auto end = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(x) + 1]);
            const std::int32_t* p =
                column.data() + static_cast<std::size_t>(firsts_[static_cast<std::size_t>(x)]) * 4U;
            std::int32_t c0 = 0;
            std::int32_t c1 = 0;
            std::int32_t c2 = 0;
            for (std::size_t k = begin; k < end; ++k, p += 4) {
                const std::int32_t w = weights_[k];
                c0 += w * p[0];
                c1 += w * p[1];
                c2 += w * p[2];
            }
            auto channel = [](std::int32_t v) {
                return static_cast<std::uint32_t>(std::clamp((v + (1 << 15)) >> 16, 0, 255));
            };
            dst[x] = 0xFF000000U | (channel(c2) << 16) | (channel(c1) << 8) | channel(c0);
        }
    }
    return out;
}

}  // namespace quenlo::picture
