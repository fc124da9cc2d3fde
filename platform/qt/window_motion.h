// How the window gets out of the way of a recording and comes back, as the session's
// window system allows it. The X11 window drives itself from the X server's events; a
// session that needs another way gives the window one of these.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quenlo::qt {

class WindowMotion {
  public:
    virtual ~WindowMotion() = default;
    // Takes `window` off the screen. `mustStayReachable`: nothing but the window can stop the
    // recording, so it must stay where the user can bring it back from. `gone` runs once the
    // window is off the screen, or once waiting for that is no longer worth it (a compositor
    // that ignores minimise); before leave() returns when there is nothing to wait for. A
    // comeBack() before then drops it.
    virtual void leave(QWidget& window, bool mustStayReachable, std::function<void()> gone) = 0;
    // True from leave() until its `gone` has run or was dropped.
    [[nodiscard]] virtual bool leaving() const = 0;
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
