/*
 * Turns the monitors' logical positions into pixel rectangles whose bounding box starts at (0, 0).
 * layOut asks reportedPlaces first and builds a row only when that gives nothing. Either result
 * goes through fromPlaces, which shifts it and measures the whole. Nothing is kept between calls.
 */
#include "platform/pipewire/monitor_layout.h"

#include <algorithm>
#include <climits>

namespace quenlo::pipewire {

namespace {

// Edges that merely touch do not count: x 0 with width 1920 and a neighbour at x 1920 are apart.
bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

DesktopLayout fromPlaces(std::vector<Rect> places) {
    DesktopLayout layout;
    if (places.empty()) {
        return layout;
    }
    int left = INT_MAX;
    int top = INT_MAX;
    for (const Rect& r : places) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
    }
    // Positions may be negative: with monitors at x -1920 and 0, left is -1920 and they move to 0
    // and 1920.
    for (Rect& r : places) {
        r.x -= left;
        r.y -= top;
        layout.width = std::max(layout.width, r.x + r.width);
        layout.height = std::max(layout.height, r.y + r.height);
    }
    layout.places = std::move(places);
    return layout;
}

}  // namespace

std::optional<std::vector<Rect>> reportedPlaces(const std::vector<Monitor>& monitors) {
    double scale = 1.0;
    for (const Monitor& m : monitors) {
        if (m.logicalSize && m.logicalSize->first > 0) {
            // 3840 pixels over 1920 logical units give 2, so a neighbour at logical x 1920 lands
            // at 3840, just where this picture ends.
            scale = std::max(scale, static_cast<double>(m.width) / m.logicalSize->first);
        }
    }
    std::vector<Rect> reported;
    for (const Monitor& m : monitors) {
        if (!m.position) {
            return std::nullopt;
        }
        const Rect r{static_cast<int>(m.position->first * scale),
                     static_cast<int>(m.position->second * scale), m.width, m.height};
        for (const Rect& other : reported) {
            if (overlap(r, other)) {
                return std::nullopt;
            }
        }
        reported.push_back(r);
    }
    return reported;
}

DesktopLayout layOut(const std::vector<Monitor>& monitors) {
    if (std::optional<std::vector<Rect>> reported = reportedPlaces(monitors)) {
        return fromPlaces(std::move(*reported));
    }
    std::vector<Rect> row;
    int x = 0;
    for (const Monitor& m : monitors) {
        row.push_back({x, 0, m.width, m.height});
        x += m.width;
    }
    return fromPlaces(std::move(row));
}

}  // namespace quenlo::pipewire
