// platform::Hotkeys over X11: passive key grabs on the root window through Qt's own
// xcb connection, and a native event filter that turns grabbed presses into deliveries.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/services.h"

namespace quenlo::qt {

class X11Hotkeys final : public platform::Hotkeys, public QAbstractNativeEventFilter {
  public:
    // Why a key is off: another client holds it; the server refuses this program every key
    // grab (an untrusted connection, such as plain `ssh -X` gives); anything else.
    enum class Off { Taken, Refused, Other };
    // Hears of each key that could not be registered ("F2", why), on the UI thread.
    using OffReport = std::function<void(const std::string& name, Off why)>;

    // Needs a QGuiApplication; installs itself as a native event filter on it.
    explicit X11Hotkeys(platform::HotkeyDelivery deliver, OffReport reportOff = {});
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // `modifiers` are the home platform's flags (1 Alt, 2 Control, 4 Shift, 8 Win); `key` is
    // a function-key code 112 (F1) to 135 (F24). On failure prints one line on stderr and
    // returns 0.
    std::int32_t registerKey(std::uint64_t window, std::uint64_t label, std::uint32_t modifiers,
                             std::uint32_t key) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    // One passive grab: a keycode with an exact modifier state on one root window.
    struct Grab {
        std::uint32_t root = 0;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        friend bool operator<(const Grab& a, const Grab& b) {
            return std::tie(a.root, a.keycode, a.modifiers) <
                   std::tie(b.root, b.keycode, b.modifiers);
        }
    };

    struct Registration {
        std::int32_t id = 0;
        std::uint64_t label = 0;
        std::string name;
        std::uint32_t keysym = 0;
        std::uint32_t modifiers = 0;         // home platform flags
        std::uint16_t xModifiers = 0;        // the same as X modifier bits
        std::vector<std::uint8_t> keycodes;  // keycodes that fire now
        std::vector<Grab> held;              // sorted; every lock variant of every keycode
        bool down = false;                   // a press while down is an auto-repeat
    };

    // Every lock variant of `keycodes` with `modifiers` on every root, sorted.
    [[nodiscard]] std::vector<Grab> grabsFor(const std::vector<std::uint8_t>& keycodes,
                                             std::uint16_t modifiers) const;
    // The first X error code, 0 when every grab is held.
    std::uint8_t grabAll(const std::vector<Grab>& grabs);
    void ungrabAll(const std::vector<Grab>& grabs);
    void refreshAfterMappingChange();
    // A key that is off: one line on stderr, and the report.
    void tellOff(const std::string& name, Off why, const std::string& line);
    void tellGrabFailed(const std::string& name, std::uint8_t error);
    // True when the server refuses a grab that no client can hold: every grab is refused.
    bool serverRefusesGrabs();

    platform::HotkeyDelivery deliver_;
    OffReport reportOff_;
    std::optional<bool> refusesGrabs_;  // asked once, at the first refused grab
    QObject queue_;  // deliveries still queued when this goes are dropped with it
    std::vector<Registration> registrations_;
    std::vector<std::uint32_t> roots_;
    std::uint16_t lockMask_ = 0;  // CapsLock, NumLock and ScrollLock bits ignored on presses
    std::uint8_t xkbFirstEvent_ = 0;
    bool haveXkb_ = false;
    std::int32_t nextId_ = 1;
};

}  // namespace quenlo::qt
