// When a window the compositor was asked to take away can no longer be in the cast's
// pictures. A compositor says neither when its minimise animation ends nor when the cast
// has caught up with it: GNOME limits the cast to the rate asked for (10 a second) and sends
// the picture it held back later, which a busy machine was seen to delay by 420 ms, and a
// starved one reacts to the request itself only after a second. What the client sees is
// when pictures were taken and when they arrive, which on a busy machine can be most of a
// second later, and when the window loses the focus it had (the compositor has then taken in
// the request, which its pictures from a while after may not show yet).
#pragma once

#include <chrono>
#include <optional>

#include "platform/pipewire/frame_times.h"

namespace quenlo::waylandsession {

class LeaveWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // A picture taken this long after the compositor's answer (the first picture taken since
    // asking, or the loss of the focus if that came later) is one from after the window left
    // (GNOME animates a minimise for 400 ms).
    static constexpr Ms kAfterLeaving{500};
    // No picture for this long since the answer: the last is how the screen stays.
    static constexpr Ms kSilence{600};
    // No picture at all since asking for this long (nothing on the screen changes, the window
    // was not on it, or the compositor is starved): what there is will do.
    static constexpr Ms kMost{1000};
    // No picture for this long since the window lost the focus: it was not in the cast. Until
    // then one is coming, since the compositor has taken the request in, and the pictures
    // there are show the window; a starved GNOME was seen to send none for over a second.
    static constexpr Ms kMostAfterFocus{2000};

    // When a picture was taken by the compositor, and when it arrived here.
    using Picture = pipewire::FrameTimes;

    explicit LeaveWatch(Clock::time_point asked) : asked_(asked) {}

    // The window lost the focus at `at`: the compositor has taken in the request.
    void focusLost(Clock::time_point at) { answer(at, true); }

    // `newest`: the cast's newest picture (none yet: nullopt). Called again and again until
    // it says gone, with the same picture or newer ones. Whether a picture can show the
    // window goes by when it was taken; silence, by when the last one arrived.
    [[nodiscard]] bool gone(Clock::time_point now, std::optional<Picture> newest) {
        const bool pictured = newest && newest->taken > asked_;
        if (pictured && !pictured_) {
            pictured_ = true;  // the first picture taken since asking
            answer(newest->taken, false);
        }
        if (!answered_) {
            return now - asked_ >= kMost;
        }
        const bool since = newest && newest->taken > answer_;  // answer_ is after asking
        if (byFocus_ && !since) {
            return now - answer_ >= kMostAfterFocus;
        }
        const Clock::time_point quietSince = since ? newest->arrived : answer_;
        return (since && newest->taken - answer_ >= kAfterLeaving) || now - quietSince >= kSilence;
    }

  private:
    // The later of the compositor's signs of having taken in the request counts.
    void answer(Clock::time_point at, bool byFocus) {
        if (at > asked_ && (!answered_ || at > answer_)) {
            answered_ = true;
            answer_ = at;
            byFocus_ = byFocus;
        }
    }

    Clock::time_point asked_;
    bool pictured_ = false;
    bool answered_ = false;
    bool byFocus_ = false;  // the answer is the loss of the focus, not a picture
    Clock::time_point answer_;
};

}  // namespace quenlo::waylandsession
