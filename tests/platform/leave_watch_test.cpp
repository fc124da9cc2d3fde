// A minimised window may still be in the cast's pictures for a while: the compositor hides it
// at once or after an animation, and may hold back the picture that shows it gone (GNOME
// sends it later, at the rate asked for, and a busy machine delays that by hundreds of ms).
// The cases are the picture arrivals seen on GNOME, idle and with its cores kept busy.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

#include "platform/wayland_session/leave_watch.h"

namespace quenlo::waylandsession {
namespace {

using Clock = LeaveWatch::Clock;
using Ms = LeaveWatch::Ms;

// The time from asking (ms) at which the watch first says gone, polled every 10 ms, with
// pictures arriving at `arrivals` (ms from asking; negative: before it).
int goneAt(std::initializer_list<int> arrivals) {
    const Clock::time_point asked{Ms(100000)};
    const LeaveWatch watch(asked);
    for (int t = 0; t <= 5000; t += 10) {
        std::optional<Clock::time_point> newest;
        for (const int a : arrivals) {
            if (a <= t) {
                newest = asked + Ms(a);
            }
        }
        if (watch.gone(asked + Ms(t), newest)) {
            return t;
        }
    }
    return -1;
}

TEST(LeaveWatch, WaitsForThePictureThatShowsTheWindowGone) {
    struct Case {
        const char* what;
        std::initializer_list<int> arrivals;
        int earliest;  // gone no sooner than this (the picture that shows it gone)
        int latest;    // and no later
    };
    const Case cases[] = {
        // The window hidden at 81-116 ms; the picture after it came late.
        {"busy: the held-back picture at 534 ms", {-300, 116, 534}, 534, 560},
        {"busy: the held-back picture at 570 ms", {-300, 95, 168, 570}, 570, 600},
        // Idle, or the held-back picture before the silence: the last one stays.
        {"the screen still after 136 ms", {-300, 77, 136}, 736, 760},
        {"no picture since asking", {-300}, 600, 620},
        {"no picture ever", {}, 600, 620},
        // A screen that keeps changing (a video) sends a picture every 100 ms.
        {"pictures all along", {-100, 0, 100, 200, 300, 400, 500, 600, 700}, 500, 520},
        // Pictures further apart than the silence, the first too early to tell.
        {"pictures every 550 ms", {-300, 450, 1000}, 1000, 1020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int at = goneAt(c.arrivals);
        EXPECT_GE(at, c.earliest);
        EXPECT_LE(at, c.latest);
    }
}

}  // namespace
}  // namespace quenlo::waylandsession
