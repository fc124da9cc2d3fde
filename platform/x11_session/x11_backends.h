// The X11 session's back ends: the root window's pictures and passive key grabs.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/backends.h"
#include "platform/x11/xcb_screen.h"

namespace quenlo::x11session {

struct PortalKeys {
    bool on = false;  // the tests' way to drive the portal's hotkeys on a display they watch
    QString appId;
    std::vector<platform::ShortcutName> names;
};

// Takes an open connection to the display.
std::unique_ptr<platform::Backends> makeX11Backends(x11::XcbConnection connection,
                                                    PortalKeys portalKeys);

}  // namespace quenlo::x11session
