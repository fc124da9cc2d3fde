/*
 * Runs layOut over a table of monitor sets and compares the desktop size and the place of each
 * monitor with the expected layout. The rows cover positions that can be used as reported, after a
 * shift or a scaling, and sets where they can't, which are expected side by side from the left in
 * input order.
 */
#include "platform/pipewire/monitor_layout.h"

#include <gtest/gtest.h>

namespace quenlo::pipewire {
namespace {

using P = std::pair<int, int>;

struct Case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<Monitor> monitors;
    DesktopLayout expected;
};

class LayOut : public testing::TestWithParam<Case> {};

TEST_P(LayOut, PlacesEveryMonitor) {
    const Case& c = GetParam();
    const DesktopLayout got = layOut(c.monitors);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    // Order counts: place i belongs to monitor i, even when a later monitor lies further left.
    EXPECT_EQ(got.places, c.expected.places);
}

// Two rows traced: with a leftmost x of -1280, everything moves right by 1280, so the desktop is
// 1280 + 1920 = 3200 wide. In the scaled row the largest scale is 2560 / 1280 = 2, so logical x
// 1280 becomes 2560, just past the first monitor's right edge.
INSTANTIATE_TEST_SUITE_P(
    Monitors, LayOut,
    testing::Values(
        Case{"OneWithoutPosition",
             {{std::nullopt, std::nullopt, 1920, 1080}},
             {1920, 1080, {{0, 0, 1920, 1080}}}},
        // xdg-desktop-portal-wlr 0.7 reports 0,0 for every output.
        Case{"AllAtOriginSideBySide",
             {{P{0, 0}, P{1920, 1080}, 1920, 1080}, {P{0, 0}, P{1280, 1024}, 1280, 1024}},
             {3200, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}}},
        Case{"ReportedPositionsKeptInOrder",
             {{P{1920, 0}, P{1920, 1080}, 1920, 1080}, {P{0, 0}, P{1920, 1080}, 1920, 1080}},
             {3840, 1080, {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}}},
        Case{"NegativePositionsShiftedToOrigin",
             {{P{0, 0}, P{1920, 1080}, 1920, 1080}, {P{-1280, 56}, P{1280, 1024}, 1280, 1024}},
             {3200, 1080, {{1280, 0, 1920, 1080}, {0, 56, 1280, 1024}}}},
        Case{"StackedVertically",
             {{P{0, 0}, P{1920, 1080}, 1920, 1080}, {P{0, 1080}, P{1920, 1080}, 1920, 1080}},
             {1920, 2160, {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}}},
        Case{"PartlyOverlappingIsNotTrusted",
             {{P{0, 0}, P{1920, 1080}, 1920, 1080}, {P{1000, 0}, P{1920, 1080}, 1920, 1080}},
             {3840, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}}},
        Case{"OneMissingPositionIsNotTrusted",
             {{P{1920, 0}, P{1920, 1080}, 1920, 1080}, {std::nullopt, std::nullopt, 800, 600}},
             {2720, 1080, {{0, 0, 1920, 1080}, {1920, 0, 800, 600}}}},
        // A monitor at scale 2 next to one at scale 1: logical positions times the largest
        // scale keep them apart.
        Case{"ScaledMonitorDoesNotOverlapItsNeighbour",
             {{P{0, 0}, P{1280, 720}, 2560, 1440}, {P{1280, 0}, P{1920, 1080}, 1920, 1080}},
             {4480, 1440, {{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}}}},
        Case{"None", {}, {0, 0, {}}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace quenlo::pipewire
