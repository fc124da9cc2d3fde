#include "platform/qt/top_level_window.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <array>
#include <utility>

#include "platform/x11/xcb_reply.h"

namespace quenlo::qt {

namespace {

using x11::Reply;

constexpr std::uint32_t WM_STATE_NORMAL = 1;
constexpr std::uint32_t WM_STATE_ICONIC = 3;
// The window manager answers in a few ms; openbox's iconify animation keeps the frame on
// screen up to ~170 ms. Past these, the request is taken as ignored.
constexpr int LEAVE_FALLBACK_MS = 500;
constexpr int RETURN_FALLBACK_MS = 1000;
// For this long after a command the wanted state is kept even once it held, so that a
// window list's click or a window manager's late answer right after it cannot undo it
// before the first frame (one capture period later).
constexpr int HOLD_MS = 600;
// How long a window brought back may take to get the focus from the compositor.
constexpr int SETTLE_MS = 1000;
// Requests sent again when the window manager or the user undoes them before they hold.
constexpr int MAX_ATTEMPTS = 5;

xcb_connection_t* qtConnection() {
    if (qGuiApp == nullptr) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, std::uint16_t length) {
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, length, name), nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A synthetic map, unmap, reparent, destroy or property event naming `client`: nobody but the
// server has reason to tell us such things.
bool forgedAboutUs(const void* message, xcb_window_t client) {
    switch (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_DESTROY_NOTIFY:
            // These four carry the window after the event window, in the same place.
            return static_cast<const xcb_unmap_notify_event_t*>(message)->window == client;
        case XCB_PROPERTY_NOTIFY:
            return static_cast<const xcb_property_notify_event_t*>(message)->window == client;
        default:
            return false;
    }
}

}  // namespace

TopLevelWindow::TopLevelWindow(QWidget* parent) : QWidget(parent) {
    fallback_.setSingleShot(true);
    connect(&fallback_, &QTimer::timeout, this, &TopLevelWindow::onFallback);
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, &TopLevelWindow::onHoldOver);
    settling_.setSingleShot(true);
    connect(&settling_, &QTimer::timeout, this, [this] { settled(true); });
    if (xcb_connection_t* c = qtConnection()) {
        // Interned once: nothing per event or per request waits for the server's answer.
        const char name[] = "WM_STATE";
        wmStateAtom_ = internAtom(c, name, sizeof(name) - 1);
        const char check[] = "_NET_SUPPORTING_WM_CHECK";
        wmCheckAtom_ = internAtom(c, check, sizeof(check) - 1);
        const char change[] = "WM_CHANGE_STATE";
        changeStateAtom_ = internAtom(c, change, sizeof(change) - 1);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

// ~QAbstractNativeEventFilter removes the filter from the application.
TopLevelWindow::~TopLevelWindow() = default;

void TopLevelWindow::setCaption(std::string_view caption) {
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

std::string TopLevelWindow::caption() const { return windowTitle().toStdString(); }

std::uint64_t TopLevelWindow::nativeHandle() const {
    return static_cast<std::uint64_t>(const_cast<TopLevelWindow*>(this)->winId());
}

void TopLevelWindow::setState(platform::WindowState state) {
    const QString token = std::exchange(activationToken_, QString());
    if (motion_) {
        state_ = state;
        if (state == platform::WindowState::Minimised) {
            settled(false);
            motion_->leave(*this, mustStayVisible_, [this] { Q_EMIT leftScreen(); });
        } else {
            motion_->comeBack(*this, token);
            if (!isActiveWindow()) {
                settling_.start(SETTLE_MS);  // until it has the focus
            }
        }
        return;
    }
    state_ = state;
    driving_ = true;
    holds_ = false;
    holdOver_ = false;
    attempts_ = 0;
    hold_.start(HOLD_MS);
    request();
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
    // Nothing waits here: the requests go out now, and the X server's events finish the job.
    if (xcb_connection_t* c = qtConnection()) {
        xcb_flush(c);
    }
}

bool TopLevelWindow::windowManagerRunning() const {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr) {
        return false;
    }
    const xcb_atom_t check = wmCheckAtom_;
    if (check == XCB_ATOM_NONE) {
        return false;
    }
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootOf(c), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return prop && xcb_get_property_value_length(prop.get()) >= 4;
}

TopLevelWindow::Observed TopLevelWindow::observe() {
    Observed o;
    xcb_connection_t* c = qtConnection();
    const auto client = static_cast<xcb_window_t>(internalWinId());
    if (c == nullptr || client == XCB_WINDOW_NONE) {
        return o;
    }
    // The window manager's frame is the root's child that holds our window.
    xcb_window_t top = client;
    for (int depth = 0; depth < 8; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) {
            return o;
        }
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        top = tree->parent;
    }
    if (top != client && top != watchedFrame_) {
        // The frame's own map and unmap tell when it has left the screen.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const Reply<xcb_generic_error_t> gone(xcb_request_check(
            c, xcb_change_window_attributes_checked(c, top, XCB_CW_EVENT_MASK, &mask)));
        watchedFrame_ = gone ? 0 : top;
    }
    const auto clientAttrs = xcb_get_window_attributes(c, client);
    const auto topAttrs = xcb_get_window_attributes(c, top);
    const auto wmState = xcb_get_property(c, 0, client, wmStateAtom_, wmStateAtom_, 0, 2);
    Reply<xcb_get_window_attributes_reply_t> ca(
        xcb_get_window_attributes_reply(c, clientAttrs, nullptr));
    Reply<xcb_get_window_attributes_reply_t> ta(
        xcb_get_window_attributes_reply(c, topAttrs, nullptr));
    Reply<xcb_get_property_reply_t> ws(xcb_get_property_reply(c, wmState, nullptr));
    o.viewable = ca && ca->map_state == XCB_MAP_STATE_VIEWABLE;
    o.onScreen = ta && ta->map_state == XCB_MAP_STATE_VIEWABLE;
    if (ws && ws->format == 32 && xcb_get_property_value_length(ws.get()) >= 4) {
        o.wmState = *static_cast<const std::uint32_t*>(xcb_get_property_value(ws.get()));
    }
    return o;
}

void TopLevelWindow::setInitialStateHint(std::uint32_t wmState) {
    // Qt leaves the iconic hint of an earlier minimise on the window; mapped again with it,
    // the window would come back iconified. WM_HINTS: flags, input, initial_state, ...
    xcb_connection_t* c = qtConnection();
    const auto client = static_cast<xcb_window_t>(internalWinId());
    if (c == nullptr || client == XCB_WINDOW_NONE) {
        return;
    }
    constexpr std::uint32_t STATE_HINT = 1U << 1;
    std::array<std::uint32_t, 9> hints{};
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c, xcb_get_property(c, 0, client, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
    if (prop && prop->format == 32) {
        const auto count = std::min<std::size_t>(
            hints.size(), static_cast<std::size_t>(xcb_get_property_value_length(prop.get())) / 4);
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get()));
        std::copy(values, values + count, hints.begin());
    }
    hints[0] |= STATE_HINT;
    hints[2] = wmState;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        hints.size(), hints.data());
}

void TopLevelWindow::sendIconify() {
    // ICCCM's request, sent directly: Qt skips its own when it believes the window is
    // minimised already, which it may still do while the window manager is undoing it.
    xcb_connection_t* c = qtConnection();
    const auto client = static_cast<xcb_window_t>(internalWinId());
    if (c == nullptr || client == XCB_WINDOW_NONE) {
        return;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = client;
    event.type = changeStateAtom_;
    event.data.data32[0] = WM_STATE_ICONIC;
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

void TopLevelWindow::request() {
    ++attempts_;
    answered_ = false;
    const bool first = attempts_ == 1;
    const bool wm = windowManagerRunning();
    fallback_.start(state_ == platform::WindowState::Minimised ? LEAVE_FALLBACK_MS
                                                               : RETURN_FALLBACK_MS);
    if (state_ == platform::WindowState::Minimised) {
        if (!wm) {
            // Without a window manager nothing iconifies: take the window off the screen,
            // unless it is the only way left to stop.
            if (!mustStayVisible_) {
                hiddenInstead_ = true;
                if (!isHidden()) {
                    hide();
                } else if (xcb_connection_t* c = qtConnection(); c != nullptr) {
                    // Mapped again by another client while Qt has it hidden.
                    xcb_unmap_window(c, static_cast<xcb_window_t>(internalWinId()));
                }
            }
        } else if (isHidden()) {
            // Withdrawn (by us, earlier): come back iconified, so a window list can restore it.
            hiddenInstead_ = false;
            setWindowState(windowState() | Qt::WindowMinimized);
            setInitialStateHint(WM_STATE_ICONIC);
            show();
        } else if (first && !(windowState() & Qt::WindowMinimized)) {
            showMinimized();
        } else {
            sendIconify();
        }
    } else {
        if (isHidden()) {
            hiddenInstead_ = false;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            setInitialStateHint(WM_STATE_NORMAL);
            show();
        } else {
            showNormal();
            if (xcb_connection_t* c = qtConnection(); c != nullptr) {
                // Qt sends nothing when it believes the window normal already; mapping an
                // iconic window is how ICCCM restores it, and does nothing to a mapped one.
                setInitialStateHint(WM_STATE_NORMAL);
                xcb_map_window(c, static_cast<xcb_window_t>(internalWinId()));
            }
        }
        raise();
        activateWindow();
    }
    if (xcb_connection_t* c = qtConnection()) {
        xcb_flush(c);
    }
    scheduleDrive();
}

void TopLevelWindow::scheduleDrive() {
    // After Qt has handled the same events, so its idea of the window state is current.
    // Once the wanted state holds, events (another client's flood among them) cost nothing.
    if (driveQueued_ || !driving_) {
        return;
    }
    driveQueued_ = true;
    QMetaObject::invokeMethod(this, &TopLevelWindow::drive, Qt::QueuedConnection);
}

void TopLevelWindow::drive() {
    driveQueued_ = false;
    if (!driving_ || qtConnection() == nullptr || internalWinId() == 0) {
        return;  // without X events the fallback decides
    }
    const Observed o = observe();
    const bool wm = windowManagerRunning();
    if (state_ == platform::WindowState::Minimised) {
        if (!o.onScreen) {
            if (wm && !hiddenInstead_ && o.wmState == 0 && attempts_ < MAX_ATTEMPTS) {
                // Withdrawn by someone else: map it iconified, so a window list can restore it.
                ++attempts_;
                setInitialStateHint(WM_STATE_ICONIC);
                xcb_map_window(qtConnection(), static_cast<xcb_window_t>(internalWinId()));
                xcb_flush(qtConnection());
            }
            settle(true);
            return;
        }
        settle(false);
        if (!wm) {
            if (mustStayVisible_) {
                finish();
            } else if (attempts_ < MAX_ATTEMPTS) {
                request();  // mapped again by another client
            }
            return;
        }
        // The window manager (or the user, through it) answered with anything but iconic
        // before the window had gone for good: ask again.
        if (answered_ && o.wmState != WM_STATE_ICONIC && attempts_ < MAX_ATTEMPTS) {
            request();
        }
        return;
    }
    if (o.viewable && (!wm || o.wmState == WM_STATE_NORMAL)) {
        if (!holds_) {
            raise();
            activateWindow();
            xcb_flush(qtConnection());
        }
        settle(true);
        return;
    }
    settle(false);
    if (answered_ && o.wmState != WM_STATE_NORMAL && attempts_ < MAX_ATTEMPTS) {
        request();
    }
}

void TopLevelWindow::settle(bool holds) {
    const bool arrived = holds && !holds_;
    holds_ = holds;
    if (!holds) {
        if (!fallback_.isActive()) {
            // Undone after it had held: if asking again is over, the fallback still acts.
            fallback_.start(state_ == platform::WindowState::Minimised ? LEAVE_FALLBACK_MS
                                                                       : RETURN_FALLBACK_MS);
        }
        return;
    }
    fallback_.stop();
    if (arrived && state_ == platform::WindowState::Minimised) {
        Q_EMIT leftScreen();
    }
    if (holdOver_) {
        finish();
    }
}

void TopLevelWindow::onHoldOver() {
    holdOver_ = true;
    if (holds_) {
        finish();
    }
}

void TopLevelWindow::onFallback() {
    if (!driving_) {
        return;
    }
    const Observed o = observe();
    if (state_ == platform::WindowState::Minimised) {
        if (o.onScreen && !mustStayVisible_ && !hiddenInstead_ && qtConnection() != nullptr) {
            // The window manager ignores iconify requests: take the window off the screen.
            hiddenInstead_ = true;
            hide();
            xcb_flush(qtConnection());
            scheduleDrive();  // the unmap arrives at once
            return;
        }
        finish();  // gone, or it must stay: the ticks wait no longer
        return;
    }
    if (attempts_ < MAX_ATTEMPTS && qtConnection() != nullptr) {
        // Still not back: withdraw and map it afresh as a normal window.
        hide();
        hiddenInstead_ = true;
        request();
        return;
    }
    finish();
}

void TopLevelWindow::finish() {
    const bool wasLeaving = leavingScreen();
    driving_ = false;
    fallback_.stop();
    hold_.stop();
    if (wasLeaving) {
        Q_EMIT leftScreen();
    }
}

bool TopLevelWindow::nativeEventFilter(const QByteArray& eventType, void* message,
                                       qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto client = static_cast<xcb_window_t>(internalWinId());
    if (client == XCB_WINDOW_NONE) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Any client may send any event to any window (XSendEvent): only the server's own say
    // what happened to ours. Forged ones are not Qt's either: a forged unmap would stop it
    // painting the window, a flood of forged property changes would have it ask the server
    // about each. (Synthetic ConfigureNotify, which window managers send, passes.)
    if ((event->response_type & 0x80) != 0) {
        return forgedAboutUs(message, client);
    }
    switch (event->response_type) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = static_cast<const xcb_property_notify_event_t*>(message);
            if (e->window == client && e->atom == wmStateAtom_ && wmStateAtom_ != 0) {
                answered_ = true;
                scheduleDrive();
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = static_cast<const xcb_map_notify_event_t*>(message);
            if (e->window == client || (e->window == watchedFrame_ && watchedFrame_ != 0)) {
                scheduleDrive();
            }
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* e = static_cast<const xcb_unmap_notify_event_t*>(message);
            if (e->window == client || (e->window == watchedFrame_ && watchedFrame_ != 0)) {
                scheduleDrive();
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = static_cast<const xcb_reparent_notify_event_t*>(message);
            if (e->window == client) {
                scheduleDrive();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (e->window == watchedFrame_) {
                watchedFrame_ = 0;
            } else if (e->window == client) {
                // Qt still holds this id, so the window was not destroyed by us.
                driving_ = false;
                fallback_.stop();
                hold_.stop();
                QMetaObject::invokeMethod(
                    this, [this] { Q_EMIT destroyedFromOutside(); }, Qt::QueuedConnection);
            }
            break;
        }
        default:
            break;
    }
    return false;
}

}  // namespace quenlo::qt
