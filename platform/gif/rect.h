// A rectangle of the screen, and the one way the encoder walks over its rows.
#pragma once

#include <cstddef>

namespace quenlo::gif {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;

    [[nodiscard]] bool empty() const { return w <= 0 || h <= 0; }
    [[nodiscard]] std::size_t area() const {
        return empty() ? 0 : static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    }
    bool operator==(const Rect&) const = default;
};

// Calls row(at, i) for each row of r from top to bottom: `at` is the offset of the row's
// first pixel in a screen-sized buffer `stride` pixels wide, `i` its offset in a buffer of
// the rectangle alone. Pixel x of the row is then at + x and i + x, for x in [0, r.w).
template <typename RowFn>
void forEachRow(const Rect& r, int stride, RowFn&& row) {
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        row(static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                static_cast<std::size_t>(r.x),
            i);
        i += static_cast<std::size_t>(r.w);
    }
}

}  // namespace quenlo::gif
