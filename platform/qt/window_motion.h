// How the window gets out of the way of a recording and comes back, as the session's
// window system allows it. The X11 window drives itself from the X server's events; a
// session that needs another way gives the window one of these.
#pragma once

#include <QString>

class QWidget;

namespace quenlo::qt {

class WindowMotion {
  public:
    virtual ~WindowMotion() = default;
    // Takes `window` off the screen. `mustStayReachable`: nothing but the window can stop the
    // recording, so it must stay where the user can bring it back from.
    virtual void leave(QWidget& window, bool mustStayReachable) = 0;
    // Brings `window` back, raised and with the focus where the desktop lets it.
    // `activationToken`: what the desktop handed over with the command (may be empty).
    virtual void comeBack(QWidget& window, const QString& activationToken) = 0;
    // True while the window may be off the screen although it was asked back (no client may
    // bring back a minimised window without the desktop's token): what it opens must then
    // stand on its own to be seen.
    [[nodiscard]] virtual bool mayBeAway(const QWidget& window) const = 0;
    // The window had the focus: it is on the screen, whatever was asked of it before.
    virtual void seenActive() = 0;
};

}  // namespace quenlo::qt
