#include "platform/qt/top_level_window.h"

#include <QEvent>
#include <utility>

namespace quenlo::qt {

namespace {
// How long a window brought back may take to get the focus from the compositor.
constexpr int SETTLE_MS = 1000;
}  // namespace

TopLevelWindow::TopLevelWindow(QWidget* parent) : QWidget(parent) {
    settling_.setSingleShot(true);
    connect(&settling_, &QTimer::timeout, this, [this] { settled(true); });
}

TopLevelWindow::~TopLevelWindow() = default;

void TopLevelWindow::setMotion(std::unique_ptr<WindowMotion> motion) {
    motion_ = std::move(motion);
    if (motion_) {
        motion_->watch(*this, [this] { renew(); });
    }
}

void TopLevelWindow::renew() {
    // Only the user's close ends the run: a window destroyed by another client (a forged
    // event that a window manager acted on, a script) leaves the recording running, in a
    // window made afresh and sent where the recording wants it, off the screen or on it.
    // The old window's resources go (Qt's requests on the dead id fail harmlessly).
    const bool wasVisible = !isHidden();
    destroy(true, false);
    create();
    if (state_ == platform::WindowState::Minimised || wasVisible) {
        setState(state_);  // when away: mapped iconified, never on the screen
    }
    afterCommandService();
    Q_EMIT renewed();
}

void TopLevelWindow::setCaption(std::string_view caption) {
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

std::string TopLevelWindow::caption() const { return windowTitle().toStdString(); }

std::uint64_t TopLevelWindow::nativeHandle() const {
    return static_cast<std::uint64_t>(const_cast<TopLevelWindow*>(this)->winId());
}

void TopLevelWindow::setState(platform::WindowState state) {
    const QString token = std::exchange(activationToken_, QString());
    state_ = state;
    if (state == platform::WindowState::Minimised) {
        settled(false);
        if (motion_) {
            motion_->leave(*this, mustStayVisible_, [this] { Q_EMIT leftScreen(); });
        } else if (!mustStayVisible_) {
            hide();
        }
    } else if (motion_) {
        motion_->comeBack(*this, token);
        if (motion_->focusComesLater() && !isActiveWindow()) {
            settling_.start(SETTLE_MS);  // until it has the focus
        }
    } else {
        show();
    }
    Q_EMIT stateWanted();
}

void TopLevelWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && motion_) {
        motion_->seenActive();
        if (settling_.isActive()) {
            settled(false);
        }
    }
}

void TopLevelWindow::whenSettled(std::function<void(bool away)> then) {
    if (!settling_.isActive()) {
        then(mayBeAway());
        return;
    }
    whenSettled_.push_back(std::move(then));
}

void TopLevelWindow::settled(bool timedOut) {
    settling_.stop();
    const bool away = timedOut || mayBeAway();
    for (auto& then : std::exchange(whenSettled_, {})) {
        then(away);
    }
}

void TopLevelWindow::afterCommandService() {
    if (motion_) {
        motion_->send();
    }
}

}  // namespace quenlo::qt
