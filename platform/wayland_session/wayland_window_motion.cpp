#include <QWidget>
#include <QtGlobal>

#include "platform/wayland_session/wayland_backends.h"

namespace quenlo::waylandsession {

namespace {

class WaylandWindowMotion final : public qt::WindowMotion {
  public:
    void leave(QWidget& window, bool mustStayReachable) override {
        if (!mustStayReachable) {
            // Another way to stop exists: off every compositor's screen at once.
            minimised_ = false;
            window.hide();
            return;
        }
        // A compositor may honour minimise (the user brings the window back from its shell)
        // or ignore it (sway); it never says which.
        minimised_ = true;
        window.showMinimized();
    }

    void comeBack(QWidget& window, const QString& activationToken) override {
        if (!window.isActiveWindow() && !window.isHidden()) {
            // No Wayland client may un-minimise its window, and a compositor never says
            // whether it minimised it: a window mapped afresh is a new one, which every
            // compositor shows, not minimised, and puts in front.
            window.hide();
        }
        if (window.isHidden()) {
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            window.show();
        } else {
            window.showNormal();
        }
        if (!activationToken.isEmpty()) {
            // Qt's Wayland plug-in activates a window with the token it finds here, and takes
            // it away again: the compositor then gives the window the focus.
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        }
        window.raise();
        window.activateWindow();
        qunsetenv("XDG_ACTIVATION_TOKEN");  // a token is good for one activation only
        minimised_ = false;
    }

    [[nodiscard]] bool mayBeAway(const QWidget& window) const override {
        // Minimised by us, and not seen with the focus since.
        return minimised_ && !window.isActiveWindow();
    }

    void seenActive() override { minimised_ = false; }

  private:
    bool minimised_ = false;
};

}  // namespace

std::unique_ptr<qt::WindowMotion> makeWaylandWindowMotion() {
    return std::make_unique<WaylandWindowMotion>();
}

}  // namespace quenlo::waylandsession
