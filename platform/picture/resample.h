// A picture made smaller the way a careful resampler does it: each output pixel a Lanczos-3
// weighted mean of the source pixels it covers, so text and thin lines stay legible where
// picking one source pixel in two would drop every other stroke.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture_data.h"

namespace quenlo::picture {

// A part of a picture, in its pixels.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

// The part `area` of `picture`, sharing its pixels (no copy); `area` is clipped to the
// picture, and an area outside it gives an empty picture.
[[nodiscard]] platform::PictureData cropView(const platform::PictureData& picture, Area area);

// Reduces pictures of one size to another, no larger. The weights are worked out once; a
// Resampler is used by one thread at a time.
class Resampler {
  public:
    Resampler(int sourceWidth, int sourceHeight, int width, int height);

    [[nodiscard]] int sourceWidth() const { return sourceWidth_; }
    [[nodiscard]] int sourceHeight() const { return sourceHeight_; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    // A new picture of width() x height(); `source` must be sourceWidth() x sourceHeight().
    // Alpha comes out opaque: screen pictures have none.
    [[nodiscard]] platform::PictureData reduce(const platform::PictureData& source);

    // The taps of one output pixel along one axis: the first source pixel and the weights of
    // it and the ones after it, in 1/4096, summing to 4096.
    struct Taps {
        int first = 0;
        std::vector<std::int16_t> weights;
    };
    [[nodiscard]] static std::vector<Taps> taps(int sourceLength, int length);

  private:
    int sourceWidth_;
    int sourceHeight_;
    int width_;
    int height_;
    // Across: the taps flattened, each output pixel's from offsets_[x] to offsets_[x + 1].
    std::vector<int> firsts_;
    std::vector<int> offsets_;
    std::vector<std::int32_t> weights_;
    std::vector<Taps> down_;
    std::vector<std::int32_t> column_;  // one output row reduced down, not yet across
};

}  // namespace quenlo::picture
