// The Wayland session's back ends: the ScreenCast portal's permission and its pictures over
// PipeWire, the GlobalShortcuts portal's keys, and a window that gets out of the way as a
// Wayland client can (hidden, or minimised, and brought forward with the desktop's token).
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/backends.h"
#include "platform/qt/window_motion.h"
#include "platform/session_options.h"
#include "platform/wayland_session/leave_watch.h"

namespace quenlo::waylandsession {

struct Settings {
    QString appId;  // the bus name and the shortcuts' session token
    std::vector<platform::ShortcutName> names;
    // A token the desktop gave before (test beds seed the desktop's permission store with
    // one, since a headless desktop has nobody to answer its dialog); empty for users.
    QString restoreToken;
    platform::SessionOptions options;
};

std::unique_ptr<platform::Backends> makeWaylandBackends(Settings settings);

// When the cast's newest picture was taken and arrived, if one has.
using PictureArrivals = std::function<std::optional<LeaveWatch::Picture>()>;

// The window's motion on Wayland, where a compositor never tells whether it minimised a
// window and no client may bring a minimised window back by itself. A minimise has taken the
// window away once `arrivals` tell that the cast's pictures no longer hold it.
std::unique_ptr<qt::WindowMotion> makeWaylandWindowMotion(PictureArrivals arrivals);

}  // namespace quenlo::waylandsession
