// F2, F3 and F4 system-wide: registration and dispatch to the recorder's commands.
#pragma once

#include <cstdint>
#include <functional>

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

// Where a press goes once its id is known: the one route from the hotkeys to the program,
// which decides when the command can run. Never handed None.
using CommandDelivery = std::function<void(HotkeyCommand)>;

// Registers F2, F3 and F4 in that order, each delivered to `label`, and stores the ids.
void registerHotkeys(platform::Hotkeys& service, const platform::Window& window,
                     const platform::Indicator& label, HotkeyIds& ids);

// The command a delivered hotkey id stands for: the first of start, stop, pause whose id
// matches; None for an unknown id and always for 0 (failed registrations hold 0).
[[nodiscard]] HotkeyCommand commandFor(const HotkeyIds& ids, std::int32_t first);

// The label's feedback notification: hands the command of `first` to `deliver`, nothing for
// an id that matches none; `second` carries nothing for hotkeys.
void onHotkey(const HotkeyIds& ids, std::int32_t first, std::int32_t second,
              const CommandDelivery& deliver);

// Runs `command` on the recorder; None does nothing.
void carryOut(recording::Recorder& recorder, HotkeyCommand command);

}  // namespace quenlo::hotkeys
