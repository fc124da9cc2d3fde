#include "platform/pipewire/stream_placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quenlo::pipewire {

void PrintTo(const Rect& r, std::ostream* os) {
    *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

using P = std::pair<int, int>;

struct Case {
    const char* name;
    std::vector<Monitor> monitors;  // as the portal gave them, in its order
    std::vector<Output> outputs;    // as the desktop has them
    std::vector<Rect> expected;     // where layOut then draws each stream, in pixels
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlaceOnOutputs : public testing::TestWithParam<Case> {};

TEST_P(PlaceOnOutputs, PutsEachStreamWhereTheDesktopHasItsOutput) {
    const Case& c = GetParam();
    EXPECT_EQ(layOut(placeOnOutputs(c.monitors, c.outputs)).places, c.expected);
}

// xdg-desktop-portal-wlr 0.7 gives every stream position 0,0 and its output's mode as its size
// (the logical size only at scale 1).
Monitor wlr(int w, int h) { return {P{0, 0}, P{w, h}, w, h}; }
Output at(int x, int y, int w, int h, int scale = 1) {
    return {{x, y, w, h}, w * scale, h * scale};
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlaceOnOutputs,
    testing::Values(
        // The user picked the right-hand output first: sizes tell them apart.
        Case{"SizesTellThemApart",
             {wlr(1920, 1080), wlr(1280, 720)},
             {at(1280, 0, 1920, 1080), at(0, 0, 1280, 720)},
             {{1280, 0, 1920, 1080}, {0, 0, 1280, 720}}},
        // Equal sizes: the outputs in the desktop's order, so HEADLESS-1 picked first goes
        // where the desktop has it even when that is on the right.
        Case{"EqualSizesInTheDesktopsOrder",
             {wlr(1920, 1080), wlr(1920, 1080)},
             {at(1920, 0, 1920, 1080), at(0, 0, 1920, 1080)},
             {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
        Case{"StackedWithAGap",
             {wlr(1920, 1080), wlr(1280, 1024)},
             {at(0, 1080, 1920, 1080), at(320, 0, 1280, 1024)},
             {{0, 1080, 1920, 1080}, {320, 0, 1280, 1024}}},
        // No logical size from the portal: the frames' pixels against the outputs' pixels, at
        // scale 2 for the first.
        Case{"PixelSizesAtScaleTwo",
             {{std::nullopt, std::nullopt, 1920, 1080}, {std::nullopt, std::nullopt, 2560, 1440}},
             {at(0, 0, 1280, 720, 2), at(1280, 0, 1920, 1080)},
             {{2560, 0, 1920, 1080}, {0, 0, 2560, 1440}}},
        // sway: HEADLESS-1 at scale 2 (960x540 logical) left of HEADLESS-2, picked in either
        // order; the scaled one's reported size is its mode, not its logical size.
        Case{"WlrScaledOutputFirst",
             {wlr(1920, 1080), wlr(1280, 720)},
             {at(0, 0, 960, 540, 2), at(960, 0, 1280, 720)},
             {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}},
        Case{"WlrScaledOutputSecond",
             {wlr(1280, 720), wlr(1920, 1080)},
             {at(0, 0, 960, 540, 2), at(960, 0, 1280, 720)},
             {{1920, 0, 1280, 720}, {0, 0, 1920, 1080}}},
        // A logical size that matches no output's pixels still finds its output.
        Case{"LogicalSizeWhenNoPixelsMatch",
             {{P{0, 0}, P{1280, 720}, 1000, 500}, wlr(1920, 1080)},
             {at(1920, 0, 1280, 720), at(0, 0, 1920, 1080)},
             {{1920, 0, 1000, 500}, {0, 0, 1920, 1080}}},
        // Positions the portal gave that fit together are kept, whatever the desktop says.
        Case{"UsablePortalPositionsKept",
             {{P{1920, 0}, P{1920, 1080}, 1920, 1080}, {P{0, 0}, P{1920, 1080}, 1920, 1080}},
             {at(0, 0, 1920, 1080), at(1920, 0, 1920, 1080)},
             {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
        Case{"NothingMatchesSideBySideInPortalOrder",
             {wlr(1920, 1080), wlr(1280, 720)},
             {at(0, 0, 800, 600)},
             {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}},
        Case{"NoOutputsKnown",
             {wlr(1920, 1080), wlr(1280, 720)},
             {},
             {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}},
        // One stream matches; the other goes to the right of the placed one (and the picture
        // starts at the leftmost monitor recorded).
        Case{"TheUnmatchedToTheRight",
             {wlr(1024, 768), wlr(1920, 1080)},
             {at(1280, 0, 1920, 1080), at(0, 0, 1280, 720)},
             {{1920, 0, 1024, 768}, {0, 0, 1920, 1080}}},
        // Two streams of one output (a portal that always shares the same one): they cannot
        // both be there, so they stand side by side.
        Case{"MoreStreamsThanOutputsOfTheirSize",
             {wlr(1920, 1080), wlr(1920, 1080)},
             {at(0, 0, 1920, 1080), at(1920, 0, 1280, 720)},
             {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace quenlo::pipewire
