// A minimised window may still be in the cast's pictures for a while: the compositor hides it
// at once or after an animation, and may hold back the picture that shows it gone (GNOME
// sends it later, at the rate asked for, and a busy machine delays that by hundreds of ms).
// The cases are the picture arrivals seen on GNOME, idle and with its cores kept busy.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/wayland_session/leave_watch.h"

namespace quenlo::waylandsession {
namespace {

using Clock = LeaveWatch::Clock;
using Ms = LeaveWatch::Ms;

struct Arrival {
    int taken;    // ms from asking; negative: before it
    int arrived;  // no sooner than taken
};

// The time from asking (ms) at which the watch first says gone, polled every 10 ms, with
// pictures taken and arriving as `arrivals` say, in order, and the focus lost at `focusLost`
// (a multiple of 10; -1: the window had not the focus).
int goneAt(const std::vector<Arrival>& arrivals, int focusLost) {
    const Clock::time_point asked{Ms(100000)};
    LeaveWatch watch(asked);
    for (int t = 0; t <= 5000; t += 10) {
        if (t == focusLost) {
            watch.focusLost(asked + Ms(t));
        }
        std::optional<LeaveWatch::Picture> newest;
        for (const Arrival& a : arrivals) {
            if (a.arrived <= t) {
                newest = LeaveWatch::Picture{asked + Ms(a.taken), asked + Ms(a.arrived)};
            }
        }
        if (watch.gone(asked + Ms(t), newest)) {
            return t;
        }
    }
    return -1;
}

// As above, each picture arriving as it was taken.
int goneAt(std::initializer_list<int> arrivals, int focusLost = -1) {
    std::vector<Arrival> pictures;
    for (const int a : arrivals) {
        pictures.push_back({a, a});
    }
    return goneAt(pictures, focusLost);
}

TEST(LeaveWatch, WaitsForThePictureThatShowsTheWindowGone) {
    struct Case {
        const char* what;
        std::initializer_list<int> arrivals;
        int focusLost;  // ms from asking (-1: the window had not the focus)
        int earliest;   // gone no sooner than this (the picture that shows it gone, and after)
        int latest;     // and no later
    };
    const Case cases[] = {
        // The window hidden at 81-116 ms; the picture that shows it gone came late.
        {"busy: the held-back picture at 534 ms", {-300, 116, 534}, -1, 1134, 1150},
        {"busy: the held-back picture at 570 ms", {-300, 95, 168, 570}, -1, 1170, 1190},
        {"idle: the screen still after 136 ms", {-300, 77, 136}, -1, 736, 750},
        // A screen that keeps changing (a video) sends a picture every 100 ms.
        {"pictures all along", {-100, 0, 100, 200, 300, 400, 500, 600, 700, 800}, -1, 600, 610},
        // A starved compositor answers late: its answer, not the request, starts the wait.
        {"starved: the first answer after 900 ms", {-300, 900, 980}, -1, 1580, 1600},
        {"pictures 550 ms apart", {-300, 450, 1000}, -1, 1000, 1010},
        // Busier still: the pictures after asking show what came before it, until the focus
        // goes; the picture that shows the window gone comes half a second after that.
        {"starved: the focus lost after the pictures", {-300, 50, 560, 900}, 400, 900, 910},
        // Starved harder: the focus goes, and no picture comes for over a second; those from
        // before still show the window.
        {"starved: the focus lost, the first picture at 1400 ms", {-300, 1400}, 300, 2000, 2010},
        {"starved: the focus lost after a picture, then silence", {-300, 50}, 300, 2300, 2310},
        // The window was not in the cast: no picture comes after it lost the focus.
        {"the focus lost, no picture since asking", {-300}, 300, 2300, 2310},
        // Nothing on the screen changes: no answer ever comes.
        {"no picture since asking", {-300}, -1, 1000, 1010},
        {"no picture ever", {}, -1, 1000, 1010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int at = goneAt(c.arrivals, c.focusLost);
        EXPECT_GE(at, c.earliest);
        EXPECT_LE(at, c.latest);
    }
}

// A starved machine delivers pictures late: one taken at 216 ms came at 1024. Whether a
// picture can show the window goes by when it was taken.
TEST(LeaveWatch, GoesByWhenPicturesWereTakenNotWhenTheyCame) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        int focusLost;
        int earliest;
        int latest;
    };
    const Case cases[] = {
        // Measured on GNOME with its cores kept busy; the frame held at 791 ms showed the
        // window (taken 86 ms after asking, as the focus went).
        {"starved: taken at 86 ms, then one taken at 216 came at 1024",
         {{-30, 50}, {86, 179}, {216, 1024}, {1537, 1675}},
         90,
         1620,
         1640},
        {"one taken before asking came after it", {{-30, 50}}, -1, 1000, 1010},
        {"one taken 600 ms after the focus went came late",
         {{50, 60}, {900, 1300}},
         300,
         1300,
         1310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int at = goneAt(c.arrivals, c.focusLost);
        EXPECT_GE(at, c.earliest);
        EXPECT_LE(at, c.latest);
    }
}

}  // namespace
}  // namespace quenlo::waylandsession
