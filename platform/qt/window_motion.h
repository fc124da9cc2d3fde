// How the window gets out of the way of a recording and comes back, as the session's
// window system allows it: each session's back ends make one (the X11 window is driven from
// the X server's events, a Wayland one as a Wayland client can move it).
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quenlo::qt {

class WindowMotion {
  public:
    virtual ~WindowMotion() = default;
    // Once, when the motion is given to `window`. `destroyedFromOutside` runs from the event
    // loop when another client has destroyed the window's native window (X11 lets any client).
    virtual void watch(QWidget& window, std::function<void()> destroyedFromOutside) = 0;
    // Takes `window` off the screen. `mustStayReachable`: nothing but the window can stop the
    // recording, so it must stay where the user can bring it back from. `gone` runs each time
    // leaving() turns false without a comeBack(): once the window is off the screen, or once
    // waiting for that is no longer worth it (a compositor that ignores minimise); before
    // leave() returns when there is nothing to wait for. A comeBack() drops it.
    virtual void leave(QWidget& window, bool mustStayReachable, std::function<void()> gone) = 0;
    // True from leave() until the window has gone or waiting for it was given up (and again
    // where the window manager or the user brings it back in the moments after).
    [[nodiscard]] virtual bool leaving() const = 0;
    // Brings `window` back, raised and with the focus where the desktop lets it.
    // `activationToken`: what the desktop handed over with the command (may be empty).
    virtual void comeBack(QWidget& window, const QString& activationToken) = 0;
    // Sends what the last leave() or comeBack() asked of the window system on its way now.
    virtual void send() {}
    // True where a window brought back gets the focus only a moment later, from the
    // compositor: what it opens then waits for that (or for giving up on it).
    [[nodiscard]] virtual bool focusComesLater() const { return false; }
    // True while the window may be off the screen although it was asked back (no client may
    // bring back a minimised window without the desktop's token): what it opens must then
    // stand on its own to be seen.
    [[nodiscard]] virtual bool mayBeAway(const QWidget& window) const = 0;
    // The window had the focus: it is on the screen, whatever was asked of it before.
    virtual void seenActive() = 0;
};

}  // namespace quenlo::qt
