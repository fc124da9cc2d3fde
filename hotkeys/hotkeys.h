// F2, F3 and F4 system-wide: registration and dispatch to the recorder's commands.
#pragma once

#include <cstdint>

#include "platform/services.h"
#include "recording/recorder.h"

namespace quenlo::hotkeys {

// Function-key codes of the home platform, as platform::Hotkeys takes them.
inline constexpr std::uint32_t KEY_F2 = 113;
inline constexpr std::uint32_t KEY_F3 = 114;
inline constexpr std::uint32_t KEY_F4 = 115;

// Ids from platform::Hotkeys::registerKey; 0 marks a failed registration.
struct HotkeyIds {
    std::int32_t hotkeyStart = 0;
    std::int32_t hotkeyStop = 0;
    std::int32_t hotkeyPause = 0;
};

enum class HotkeyCommand { None, Start, Stop, Pause };

// Registers F2, F3 and F4 in that order, each delivered to `label`, and stores the ids.
void registerHotkeys(platform::Hotkeys& service, const platform::Window& window,
                     const platform::Indicator& label, HotkeyIds& ids);

// The command a delivered hotkey id stands for: the first of start, stop, pause whose id
// matches; None for an unknown id and always for 0 (failed registrations hold 0).
[[nodiscard]] HotkeyCommand commandFor(const HotkeyIds& ids, std::int32_t first);

// Runs the command of `first` on the recorder; `second` carries nothing for hotkeys.
void onHotkey(const HotkeyIds& ids, recording::Recorder& recorder, std::int32_t first,
              std::int32_t second);

}  // namespace quenlo::hotkeys
