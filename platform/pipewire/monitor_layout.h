// Where each monitor's picture goes in the whole-desktop picture, as the X11 root holds
// every monitor at its place.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace quenlo::pipewire {

struct Monitor {
    // As the portal reports them, in logical (unscaled) units; either may be missing.
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> logicalSize;
    // The size of the pictures the stream delivers, in pixels.
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct DesktopLayout {
    int width = 0;
    int height = 0;
    std::vector<Rect> places;  // one per monitor, in the same order
};

// Each monitor's place in pixels from the positions the portal reported, when every monitor has
// one and no two monitors then overlap (some portals report 0,0 for all); otherwise none.
// Positions are scaled to pixels by the largest scale among the monitors.
std::optional<std::vector<Rect>> reportedPlaces(const std::vector<Monitor>& monitors);

// Uses the reported positions when every monitor has one and no two monitors then overlap
// (some portals report 0,0 for all); otherwise puts the monitors side by side, left to right in
// the order given, top-aligned. Positions are scaled to pixels by the largest scale among the
// monitors, so a scaled monitor does not run into its neighbour. The desktop starts at (0, 0).
DesktopLayout layOut(const std::vector<Monitor>& monitors);

}  // namespace quenlo::pipewire
