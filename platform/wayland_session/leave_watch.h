// When a window the compositor was asked to take away can no longer be in the cast's
// pictures. A compositor says neither when its minimise animation ends nor when the cast
// has caught up with it: GNOME limits the cast to the rate asked for (10 a second) and sends
// the picture it held back later, which a busy machine was seen to delay by 420 ms. What the
// client sees is when pictures arrive.
#pragma once

#include <chrono>
#include <optional>

namespace quenlo::waylandsession {

class LeaveWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // A picture that came this long after asking is one from after the window left (GNOME
    // animates a minimise for 400 ms).
    static constexpr Ms kAfterLeaving{500};
    // No picture for this long: the last one is how the screen stays.
    static constexpr Ms kSilence{600};

    explicit LeaveWatch(Clock::time_point asked) : asked_(asked) {}

    // `newestPicture`: when the cast's newest picture arrived (none yet: nullopt). Never later
    // than kAfterLeaving + kSilence after asking.
    [[nodiscard]] bool gone(Clock::time_point now,
                            std::optional<Clock::time_point> newestPicture) const {
        const Clock::time_point quietSince =
            newestPicture && *newestPicture > asked_ ? *newestPicture : asked_;
        return (newestPicture && *newestPicture - asked_ >= kAfterLeaving) ||
               now - quietSince >= kSilence;
    }

  private:
    Clock::time_point asked_;
};

}  // namespace quenlo::waylandsession
