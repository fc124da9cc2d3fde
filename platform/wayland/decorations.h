// Whether the compositor draws windows' title bars and borders itself.
#pragma once

#include <string>

namespace quenlo::wayland {

// True when the compositor at `socketPath` offers server-side decorations (xdg-decoration, or
// KDE's server-decoration protocol); false when it does not or does not answer.
bool compositorDecoratesWindows(const std::string& socketPath);

}  // namespace quenlo::wayland
