// What an X display lets the program do, as found at start-up, and the words that tell the
// user what does not work.
#pragma once

#include <string>
#include <vector>

#include "platform/qt/hotkeys/x11_hotkeys.h"

namespace quenlo::x11session {

struct X11Findings {
    bool pictured = true;  // the start-up snapshot had a picture
    struct OffKey {
        std::string name;  // "F2"
        qt::X11Hotkeys::Off why;
    };
    std::vector<OffKey> offKeys;  // in the order registered
};

// The warning the user sees at start (and when starting a recording the screen cannot give
// pictures for): what does not work and what to do; empty when all works.
[[nodiscard]] std::string x11Warning(const X11Findings& findings);

}  // namespace quenlo::x11session
