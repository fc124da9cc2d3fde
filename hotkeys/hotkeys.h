// F2, F3 and F4 system-wide: registration and dispatch to the recorder's commands.
#pragma once

#include <cstdint>

#include "platform/services.h"
#include "recording/recorder.h"

namespace quenlo::hotkeys {

struct HotkeyIds {
    std::int32_t hotkeyStart = 0;
    std::int32_t hotkeyStop = 0;
    std::int32_t hotkeyPause = 0;
};

void registerHotkeys(platform::Hotkeys& service, const platform::Window& window,
                     const platform::Indicator& label, HotkeyIds& ids);
void onHotkey(const HotkeyIds& ids, recording::Recorder& recorder, std::int32_t first,
              std::int32_t second);

}  // namespace quenlo::hotkeys
