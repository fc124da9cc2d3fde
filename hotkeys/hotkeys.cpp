#include "hotkeys/hotkeys.h"

namespace quenlo::hotkeys {

// Filled in by the hotkey work; these keep the program linkable meanwhile.
void registerHotkeys(platform::Hotkeys& /*service*/, const platform::Window& /*window*/,
                     const platform::Indicator& /*label*/, HotkeyIds& /*ids*/) {}
void onHotkey(const HotkeyIds& /*ids*/, recording::Recorder& /*recorder*/, std::int32_t /*first*/,
              std::int32_t /*second*/) {}

}  // namespace quenlo::hotkeys
