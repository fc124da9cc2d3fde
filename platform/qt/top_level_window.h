// The program's window as the recorder sees it: caption, normal/minimised, and a
// service that sends a command's changes on their way. The wanted state is driven from
// the X server's events until it holds, whatever the window manager or the user does
// in between; nothing here waits.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/window_motion.h"
#include "platform/services.h"

namespace quenlo::qt {

class TopLevelWindow : public QWidget, public platform::Window, public QAbstractNativeEventFilter {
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

    // The session's own way to take the window away and back; without one the window
    // drives itself from the X server's events.
    void setMotion(std::unique_ptr<WindowMotion> motion) { motion_ = std::move(motion); }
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

    // True from a command that takes the window off the screen until it has gone (its
    // frame no longer viewable, or as the session's motion tells), or until the fallback has
    // given up on the window manager; true again if it comes back in the moments after the
    // command.
    [[nodiscard]] bool leavingScreen() const {
        if (motion_) {
            return state_ == platform::WindowState::Minimised && motion_->leaving();
        }
        return driving_ && !holds_ && state_ == platform::WindowState::Minimised;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  protected:
    void changeEvent(QEvent* event) override;

  Q_SIGNALS:
    // setState() was called: state() is what the window is now driven to.
    void stateWanted();
    // The window has gone from the screen after a command sent it away.
    void leftScreen();
    // Another client destroyed the native window (xkill, a window list's close).
    void destroyedFromOutside();

  private:
    struct Observed {
        bool viewable = false;      // the client and every ancestor are mapped
        bool onScreen = false;      // the top-level frame (the root's child holding us) is viewable
        std::uint32_t wmState = 0;  // ICCCM WM_STATE: 0 none (withdrawn), 1 normal, 3 iconic
    };

    void request();
    void scheduleDrive();
    void drive();
    void onFallback();
    void onHoldOver();
    // Records whether the wanted state holds now; ends the drive once it holds after the hold.
    void settle(bool holds);
    void finish();
    [[nodiscard]] Observed observe();
    [[nodiscard]] bool windowManagerRunning() const;
    void setInitialStateHint(std::uint32_t wmState);
    void sendIconify();

    platform::WindowState state_ = platform::WindowState::Normal;
    bool mustStayVisible_ = false;
    bool driving_ = false;        // events are compared with the wanted state
    bool holds_ = false;          // the wanted state holds now
    bool holdOver_ = false;       // the hold after the command has passed
    bool answered_ = false;       // WM_STATE changed since the last request
    bool hiddenInstead_ = false;  // withdrawn by us: no window manager, or one that ignored us
    bool driveQueued_ = false;
    int attempts_ = 0;
    std::uint32_t watchedFrame_ = 0;
    std::uint32_t wmStateAtom_ = 0;
    std::uint32_t wmCheckAtom_ = 0;
    std::uint32_t changeStateAtom_ = 0;
    QTimer fallback_;
    QTimer hold_;
    std::unique_ptr<WindowMotion> motion_;
    QString activationToken_;
    QTimer settling_;  // after a return: how long the focus may take
    std::vector<std::function<void(bool)>> whenSettled_;
    void settled(bool timedOut);
};

}  // namespace quenlo::qt
