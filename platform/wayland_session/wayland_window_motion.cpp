#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <utility>

#include "platform/wayland_session/leave_watch.h"
#include "platform/wayland_session/sway_fullscreen.h"
#include "platform/wayland_session/wayland_backends.h"

namespace quenlo::waylandsession {

namespace {

constexpr int POLL_MS = 20;  // how often the cast's newest picture is looked at while leaving

class WaylandWindowMotion final : public QObject, public qt::WindowMotion {
  public:
    explicit WaylandWindowMotion(PictureArrivals arrivals) : arrivals_(std::move(arrivals)) {
        poll_.setInterval(POLL_MS);
        QObject::connect(&poll_, &QTimer::timeout, this, [this] {
            if (watch_ && watch_->gone(LeaveWatch::Clock::now(), arrivals_())) {
                left();
            }
        });
    }

    // No other Wayland client can destroy our window.
    void watch(QWidget& /*window*/, std::function<void()> /*destroyedFromOutside*/) override {}

    void leave(QWidget& window, bool mustStayReachable, std::function<void()> gone) override {
        stopWatching();
        if (!mustStayReachable) {
            // Another way to stop exists: off every compositor's screen at once.
            minimised_ = false;
            window.hide();
            gone();
            return;
        }
        // A compositor may honour minimise (the user brings the window back from its shell)
        // or ignore it (sway); it never says which, nor when the window has left its screen.
        minimised_ = true;
        window.showMinimized();
        watch_.emplace(LeaveWatch::Clock::now());
        gone_ = std::move(gone);
        watched_ = &window;
        window.installEventFilter(this);
        poll_.start();
    }

    [[nodiscard]] bool leaving() const override { return static_cast<bool>(gone_); }

    void comeBack(QWidget& window, const QString& activationToken) override {
        stopWatching();
        // Otherwise the window, and the dialog it opens, would come back unseen under sway.
        leaveForeignFullscreen();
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

    [[nodiscard]] bool focusComesLater() const override { return true; }

    [[nodiscard]] bool mayBeAway(const QWidget& window) const override {
        // Minimised by us, and not seen with the focus since.
        return minimised_ && !window.isActiveWindow();
    }

    void seenActive() override { minimised_ = false; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && event->type() == QEvent::WindowDeactivate && watch_) {
            watch_->focusLost(LeaveWatch::Clock::now());
        }
        return false;
    }

  private:
    void stopWatching() {
        if (watched_ != nullptr) {
            watched_->removeEventFilter(this);
            watched_ = nullptr;
        }
        poll_.stop();
        watch_.reset();
        gone_ = nullptr;
    }

    void left() {
        std::function<void()> gone = std::exchange(gone_, nullptr);
        stopWatching();
        if (gone) {
            gone();
        }
    }

    bool minimised_ = false;
    PictureArrivals arrivals_;
    std::optional<LeaveWatch> watch_;
    QPointer<QWidget> watched_;  // while leaving
    QTimer poll_;
    std::function<void()> gone_;
};

}  // namespace

std::unique_ptr<qt::WindowMotion> makeWaylandWindowMotion(PictureArrivals arrivals) {
    return std::make_unique<WaylandWindowMotion>(std::move(arrivals));
}

}  // namespace quenlo::waylandsession
