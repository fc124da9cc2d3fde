// The program's window as the recorder sees it: caption, normal/minimised, and a
// service that sends a command's changes on their way. How the window leaves the screen and
// comes back is the session's window motion; nothing here waits.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/window_motion.h"
#include "platform/services.h"

namespace quenlo::qt {

class TopLevelWindow : public QWidget, public platform::Window {
    Q_OBJECT
  public:
    explicit TopLevelWindow(QWidget* parent = nullptr);
    ~TopLevelWindow() override;
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    void setCaption(std::string_view caption) override;
    [[nodiscard]] std::string caption() const override;
    void setState(platform::WindowState state) override;
    [[nodiscard]] platform::WindowState state() const override { return state_; }
    void afterCommandService() override;
    [[nodiscard]] std::uint64_t nativeHandle() const override;

    // When nothing else can stop a recording (no window manager and no stop hotkey),
    // the window must stay on screen while recording.
    void setMustStayVisible(bool stay) { mustStayVisible_ = stay; }

    // The session's way to take the window away and back; without one the window is only
    // hidden and shown again.
    void setMotion(std::unique_ptr<WindowMotion> motion);
    // What the desktop handed over with the command about to run (an xdg-activation token):
    // the next return to normal brings the window forward with it.
    void setActivationToken(const QString& token) { activationToken_ = token; }
    // True while the window may be off the screen although it was asked back: what it opens
    // must then stand on its own to be seen.
    [[nodiscard]] bool mayBeAway() const { return motion_ && motion_->mayBeAway(*this); }
    // Runs `then(away)` once the window, just asked back, has the focus (then what it opens
    // next is given the focus too), or once that has taken too long (then `away`: what it
    // opens should stand on its own). At once when nothing is pending.
    void whenSettled(std::function<void(bool away)> then);

    // True from a command that takes the window off the screen until it has gone, as the
    // session's motion tells (or until that has given up waiting); true again if it comes
    // back in the moments after the command.
    [[nodiscard]] bool leavingScreen() const {
        return motion_ && state_ == platform::WindowState::Minimised && motion_->leaving();
    }

  protected:
    void changeEvent(QEvent* event) override;

  Q_SIGNALS:
    // setState() was called: state() is what the window is now driven to.
    void stateWanted();
    // The window has gone from the screen after a command sent it away.
    void leftScreen();
    // Another client destroyed the native window (xdotool windowclose, a window manager
    // that lost its frame): a new one stands in its place, in the state wanted.
    void renewed();

  private:
    platform::WindowState state_ = platform::WindowState::Normal;
    bool mustStayVisible_ = false;
    std::unique_ptr<WindowMotion> motion_;
    QString activationToken_;
    QTimer settling_;  // after a return: how long the focus may take
    std::vector<std::function<void(bool)>> whenSettled_;
    void settled(bool timedOut);
    // Makes a new native window after another client destroyed the old one.
    void renew();
};

}  // namespace quenlo::qt
