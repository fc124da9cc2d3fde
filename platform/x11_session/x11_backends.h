// The X11 session's back ends: the root window's pictures, passive key grabs, and the
// window driven off the screen and back from the X server's events.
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

// The window's motion on X11: iconified through the window manager (ICCCM), or withdrawn
// where there is none or it ignores the request, and brought back the same ways; gone once
// the window manager's frame is no longer viewable.
std::unique_ptr<qt::WindowMotion> makeX11WindowMotion();

}  // namespace quenlo::x11session
