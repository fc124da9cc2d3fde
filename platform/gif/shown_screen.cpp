#include "platform/gif/shown_screen.h"

#include <algorithm>
#include <cstring>

namespace quenlo::gif {

ShownScreen::ShownScreen(int width, int height)
    : width_(width),
      height_(height),
      shown_(Rect{0, 0, width, height}.area()),
      source_(shown_.size()),
      still_(static_cast<std::size_t>((height + kBandRows - 1) / kBandRows)) {}

void ShownScreen::forget() {
    blank_ = true;
    std::fill(still_.begin(), still_.end(), std::uint8_t{0});
}

void ShownScreen::age(const Rect& r, const std::vector<PixelState>& states) {
    const auto w = static_cast<std::size_t>(r.w);
    std::size_t band = 0;
    for (std::uint8_t& still : still_) {
        const int top = static_cast<int>(band++) * kBandRows;
        const int y0 = std::max(top, r.y);
        const int y1 = std::min(top + kBandRows, r.y + r.h);
        bool changed = false;
        if (y0 < y1) {
            const auto* first = states.data() + static_cast<std::size_t>(y0 - r.y) * w;
            const auto* last = states.data() + static_cast<std::size_t>(y1 - r.y) * w;
            changed = std::find(first, last, PixelState::Changed) != last;
        }
        still = changed ? 0 : static_cast<std::uint8_t>(std::min(255, still + 1));
    }
}

Rect ShownScreen::changedRect(const std::uint32_t* picture) const {
    if (blank_) {
        return {0, 0, width_, height_};
    }
    const auto rowBytes = static_cast<std::size_t>(width_) * 4U;
    auto rowDiffers = [&](int y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_;
        return std::memcmp(picture + off, source_.data() + off, rowBytes) != 0;
    };
    int top = 0;
    while (top < height_ && !rowDiffers(top)) {
        ++top;
    }
    if (top == height_) {
        return {};
    }
    int bottom = height_ - 1;
    while (bottom > top && !rowDiffers(bottom)) {
        --bottom;
    }
    int left = width_;
    int right = -1;
    forEachRow(Rect{0, top, width_, bottom - top + 1}, width_, [&](std::size_t at, std::size_t) {
        const std::uint32_t* a = picture + at;
        const std::uint32_t* b = source_.data() + at;
        for (int x = 0; x < left; ++x) {
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        }
        for (int x = width_ - 1; x > right; --x) {
            if (a[x] != b[x]) {
                right = x;
                break;
            }
        }
    });
    return {left, top, right - left + 1, bottom - top + 1};
}

void ShownScreen::classify(const Rect& r, const std::uint32_t* picture,
                           std::vector<PixelState>& states) const {
    states.resize(r.area());
    if (blank_) {
        std::fill(states.begin(), states.end(), PixelState::Changed);
        return;
    }
    forEachRow(r, width_, [&](std::size_t at, std::size_t i) {
        // Branch-free, so that it vectorizes: Changed 0, Shown 1, StandIn 2.
        static_assert(static_cast<int>(PixelState::Changed) == 0 &&
                      static_cast<int>(PixelState::Shown) == 1 &&
                      static_cast<int>(PixelState::StandIn) == 2);
        const std::uint32_t* src = source_.data() + at;
        const std::uint32_t* seen = shown_.data() + at;
        const std::uint32_t* pic = picture + at;
        PixelState* out = states.data() + i;
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t c = pic[x];
            const auto same = static_cast<std::uint8_t>(c == src[x]);
            const auto off = static_cast<std::uint8_t>(c != seen[x]);
            out[x] = static_cast<PixelState>(same + (same & off));
        }
    });
}

void ShownScreen::commit(const IndexedFrame& frame, const std::uint32_t* picture) {
    const Rect& r = frame.rect;
    forEachRow(r, width_, [&](std::size_t at, std::size_t i) {
        const std::uint8_t* row = frame.indices.data() + i;
        std::uint32_t* seen = shown_.data() + at;
        for (int x = 0; x < r.w; ++x) {
            const std::uint8_t idx = row[x];
            seen[x] = idx != frame.keep ? frame.palette[idx] : seen[x];
        }
        if (picture != source_.data()) {
            std::memcpy(source_.data() + at, picture + at, static_cast<std::size_t>(r.w) * 4U);
        }
    });
    blank_ = false;
}

Rect ShownScreen::take(const platform::PictureData& picture, std::vector<PixelState>& states) {
    row_.resize(static_cast<std::size_t>(width_));
    const int w = std::min(width_, picture.width());
    const int h = std::min(height_, picture.height());
    const auto fitted = [&](int y) {
        int x = 0;
        if (y < h) {
            const std::uint32_t* src = picture.row(y);
            for (; x < w; ++x) {
                row_[static_cast<std::size_t>(x)] = src[x] & 0x00FFFFFFU;
            }
        }
        std::fill(row_.begin() + x, row_.end(), 0U);
        return row_.data();
    };
    const auto rowBytes = static_cast<std::size_t>(width_) * 4U;
    const auto sourceRow = [&](int y) {
        return source_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    };
    if (blank_) {
        for (int y = 0; y < height_; ++y) {
            std::memcpy(sourceRow(y), fitted(y), rowBytes);
        }
        states.assign(shown_.size(), PixelState::Changed);
        return {0, 0, width_, height_};
    }
    // The rectangle first, from the rows as they come; then the states of its pixels, each
    // row's before the picture takes its place.
    int top = height_;
    int bottom = -1;
    int left = width_;
    int right = -1;
    for (int y = 0; y < height_; ++y) {
        const std::uint32_t* a = fitted(y);
        const std::uint32_t* b = sourceRow(y);
        if (std::memcmp(a, b, rowBytes) == 0) {
            continue;
        }
        top = std::min(top, y);
        bottom = y;
        for (int x = 0; x < left; ++x) {
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        }
        for (int x = width_ - 1; x > right; --x) {
            if (a[x] != b[x]) {
                right = x;
                break;
            }
        }
    }
    if (bottom < 0) {
        return {};
    }
    const Rect r{left, top, right - left + 1, bottom - top + 1};
    states.resize(r.area());
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::uint32_t* pic = fitted(y) + r.x;
        std::uint32_t* src = sourceRow(y) + r.x;
        const std::uint32_t* seen = shown_.data() + (src - source_.data());
        PixelState* out = states.data() + static_cast<std::size_t>(y - r.y) * r.w;
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t c = pic[x];
            const auto same = static_cast<std::uint8_t>(c == src[x]);
            const auto off = static_cast<std::uint8_t>(c != seen[x]);
            out[x] = static_cast<PixelState>(same + (same & off));
        }
        std::memcpy(src, pic, static_cast<std::size_t>(r.w) * 4U);
    }
    return r;
}

}  // namespace quenlo::gif
