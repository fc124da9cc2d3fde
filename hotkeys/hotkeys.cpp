/*
 * Turns key registrations into ids, and a delivered id back into a recorder command.
 * registerHotkeys fills the HotkeyIds that onHotkey later searches through commandFor, so it has
 * to run before a press can match. onHotkey does not touch the recorder: it passes the command to
 * the caller's function, and carryOut is the step that acts on it.
 */
#include "hotkeys/hotkeys.h"

namespace quenlo::hotkeys {
namespace {

std::int32_t registerOne(platform::Hotkeys& service, const platform::Window& window,
                         const platform::Indicator& label, std::uint32_t key) {
    // The handles are fetched anew for every key, window first: a handle may change
    // between registrations (the native window can be re-created).
    const std::uint64_t windowHandle = window.nativeHandle();
    const std::uint64_t labelHandle = label.nativeHandle();
    return service.registerKey(windowHandle, labelHandle, 0, key);
}

}  // namespace

void registerHotkeys(platform::Hotkeys& service, const platform::Window& window,
                     const platform::Indicator& label, HotkeyIds& ids) {
    // No result is checked here: a key that fails leaves 0 in its field, and the others are still
    // tried.
    ids.hotkeyStart = registerOne(service, window, label, KEY_F2);
    ids.hotkeyStop = registerOne(service, window, label, KEY_F3);
    ids.hotkeyPause = registerOne(service, window, label, KEY_F4);
}

HotkeyCommand commandFor(const HotkeyIds& ids, std::int32_t first) {
    // 0 is what a failed registration stores, so it must never match.
    if (first == 0) {
        return HotkeyCommand::None;
    }
    // Order settles equal ids: if start and stop both held 5, a 5 would give Start.
    if (first == ids.hotkeyStart) {
        return HotkeyCommand::Start;
    }
    if (first == ids.hotkeyStop) {
        return HotkeyCommand::Stop;
    }
    if (first == ids.hotkeyPause) {
        return HotkeyCommand::Pause;
    }
    return HotkeyCommand::None;
}

void onHotkey(const HotkeyIds& ids, std::int32_t first, std::int32_t /*second*/,
              const CommandDelivery& deliver) {
    const HotkeyCommand command = commandFor(ids, first);
    if (command != HotkeyCommand::None) {
        // An empty deliver would throw std::bad_function_call here, but only once an id matches.
        deliver(command);
    }
}

void carryOut(recording::Recorder& recorder, HotkeyCommand command) {
    switch (command) {
        case HotkeyCommand::Start:
            recorder.startRecording();
            break;
        case HotkeyCommand::Stop:
            recorder.stopRecording();
            break;
        case HotkeyCommand::Pause:
            recorder.togglePause();
            break;
        case HotkeyCommand::None:
            break;
    }
}

}  // namespace quenlo::hotkeys
