// When a window the compositor was asked to take away can no longer be in the cast's
// pictures. A compositor says neither when its minimise animation ends nor when the cast
// has caught up with it: GNOME limits the cast to the rate asked for (10 a second) and sends
// the picture it held back later, which a busy machine was seen to delay by 420 ms, and a
// starved one reacts to the request itself only after a second. What the client sees is
// when pictures arrive.
#pragma once

#include <chrono>
#include <optional>

namespace quenlo::waylandsession {

class LeaveWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // A picture that came this long after the first one since asking is one from after the
    // window left (GNOME animates a minimise for 400 ms).
    static constexpr Ms kAfterLeaving{500};
    // No picture for this long since one came after asking: the last is how the screen stays.
    static constexpr Ms kSilence{600};
    // No picture at all since asking for this long (nothing on the screen changes, the window
    // was not on it, or the compositor is starved): what there is will do.
    static constexpr Ms kMost{1000};

    explicit LeaveWatch(Clock::time_point asked) : asked_(asked) {}

    // `newestPicture`: when the cast's newest picture arrived (none yet: nullopt). Called
    // again and again until it says gone, with the same picture or newer ones.
    [[nodiscard]] bool gone(Clock::time_point now, std::optional<Clock::time_point> newestPicture) {
        if (!newestPicture || *newestPicture <= asked_) {
            return now - asked_ >= kMost;
        }
        if (!answered_) {
            answered_ = true;  // the compositor's first answer to the request
            first_ = *newestPicture;
        }
        return *newestPicture - first_ >= kAfterLeaving || now - *newestPicture >= kSilence;
    }

  private:
    Clock::time_point asked_;
    bool answered_ = false;
    Clock::time_point first_;
};

}  // namespace quenlo::waylandsession
