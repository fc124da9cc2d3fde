// How the desktop session's back ends are opened for one run.
#pragma once

namespace quenlo::platform {

struct SessionOptions {
    // Wayland: ask the ScreenCast portal to remember the user's choice, and keep its restore
    // token between runs so a later run records with no dialog. Off: nothing is kept.
    bool rememberPermission = false;
};

}  // namespace quenlo::platform
