/*
 * Feeds foreignFullscreens small window trees in sway's JSON form and checks which window ids come
 * back for a program whose own pid is 700. Each case varies the fullscreen modes and the focused
 * workspace; text that is not JSON must give an empty list.
 */
#include "platform/wayland_session/sway_fullscreen.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

namespace {

using quenlo::waylandsession::foreignFullscreens;

// Two outputs: workspace 1 (focused, a video fullscreen over it, and our floating window)
// and workspace 2 on the other output, with a fullscreen terminal of its own.
QByteArray tree(int videoMode, bool focusOnWorkspace2, int ownMode) {
    // Each arg call fills the lowest-numbered markers left, so the order counts: videoMode takes
    // %1, the pair of strings %2 and %3 together, and ownMode %4. Exactly one of windows 11 and 21
    // is focused.
    return QStringLiteral(R"({"type":"root","nodes":[
      {"type":"output","nodes":[{"type":"workspace","nodes":[
        {"type":"con","id":11,"pid":500,"fullscreen_mode":%1,"focused":%2}],
        "floating_nodes":[{"type":"floating_con","id":12,"pid":700,"fullscreen_mode":%4}]}]},
      {"type":"output","nodes":[{"type":"workspace","nodes":[
        {"type":"con","id":21,"pid":600,"fullscreen_mode":1,"focused":%3}]}]}]})")
        .arg(videoMode)
        .arg(focusOnWorkspace2 ? "false" : "true", focusOnWorkspace2 ? "true" : "false")
        .arg(ownMode)
        .toUtf8();
}

TEST(SwayFullscreen, OnlyOtherProgramsWindowsOverTheFocusedWorkspace) {
    struct Case {
        const char* what;
        int videoMode;
        bool focusOnWorkspace2;
        int ownMode;
        std::vector<long long> taken;
    };
    // Window 21 is fullscreen in every row, yet counts only when its workspace has the focus. Mode
    // 2 on window 11 counts from the unfocused workspace too, hence {11, 21}.
    const Case cases[] = {
        {"the video over the focused workspace", 1, false, 0, {11}},
        {"a fullscreen elsewhere is left alone", 0, false, 0, {}},
        {"the focused workspace's own fullscreen", 1, true, 0, {21}},
        {"a global fullscreen on another workspace", 2, true, 0, {11, 21}},
        {"our own window is never touched", 0, false, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foreignFullscreens(tree(c.videoMode, c.focusOnWorkspace2, c.ownMode), 700),
                  c.taken)
            << c.what;
    }
    EXPECT_TRUE(foreignFullscreens("not json", 700).empty());
}

}  // namespace
