// The window's motion on X11: the wanted state (iconic or normal) is driven from the X
// server's events until it holds, whatever the window manager or the user does in between;
// nothing here waits.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/qt/window_motion.h"
#include "platform/x11/xcb_reply.h"
#include "platform/x11_session/x11_backends.h"

namespace quenlo::x11session {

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
// Requests sent again when the window manager or the user undoes them before they hold.
constexpr int MAX_ATTEMPTS = 5;
// Qt asks the server about each change of WM_STATE it sees (two round trips): another client
// writing it ten thousand times a second would starve the UI thread. At most one change in
// this time reaches Qt, and a later one held back is told again after it.
constexpr std::chrono::milliseconds QT_STATE_INTERVAL{100};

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

enum class Wanted { Normal, Minimised };

class X11WindowMotion final : public QObject,
                              public qt::WindowMotion,
                              public QAbstractNativeEventFilter {
  public:
    X11WindowMotion() {
        retell_.setSingleShot(true);
        QObject::connect(&retell_, &QTimer::timeout, this, [this] { retellState(); });
        fallback_.setSingleShot(true);
        QObject::connect(&fallback_, &QTimer::timeout, this, [this] { onFallback(); });
        hold_.setSingleShot(true);
        QObject::connect(&hold_, &QTimer::timeout, this, [this] { onHoldOver(); });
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
    ~X11WindowMotion() override = default;
    X11WindowMotion(const X11WindowMotion&) = delete;
    X11WindowMotion& operator=(const X11WindowMotion&) = delete;

    void watch(QWidget& window, std::function<void()> destroyedFromOutside) override {
        window_ = &window;
        destroyedFromOutside_ = std::move(destroyedFromOutside);
    }

    void leave(QWidget& window, bool mustStayReachable, std::function<void()> gone) override {
        window_ = &window;
        mustStayVisible_ = mustStayReachable;
        gone_ = std::move(gone);
        detachTransients();
        want(Wanted::Minimised);
    }

    [[nodiscard]] bool leaving() const override {
        return wanted_ == Wanted::Minimised && driving_ && !holds_;
    }

    void comeBack(QWidget& window, const QString& /*activationToken*/) override {
        window_ = &window;
        gone_ = nullptr;
        want(Wanted::Normal);
        reattachTransients();
    }

    void send() override {
        // Nothing waits here: the requests go out now, and the X server's events finish the job.
        if (xcb_connection_t* c = qtConnection()) {
            xcb_flush(c);
        }
    }

    // Any X11 client may un-minimise its own window: asked back, it is back.
    [[nodiscard]] bool mayBeAway(const QWidget& /*window*/) const override { return false; }
    void seenActive() override {}

    bool nativeEventFilter(const QByteArray& eventType, void* message,
                           qintptr* /*result*/) override;

  private:
    struct Observed {
        bool viewable = false;      // the client and every ancestor are mapped
        bool onScreen = false;      // the top-level frame (the root's child holding us) is viewable
        std::uint32_t wmState = 0;  // ICCCM WM_STATE: 0 none (withdrawn), 1 normal, 3 iconic
    };

    [[nodiscard]] xcb_window_t client() const {
        return window_.isNull() ? xcb_window_t{XCB_WINDOW_NONE}
                                : static_cast<xcb_window_t>(window_->internalWinId());
    }

    void want(Wanted wanted);
    void request();
    void scheduleDrive();
    void drive();
    void onFallback();
    void onHoldOver();
    // Records whether the wanted state holds now; ends the drive once it holds after the hold.
    void settle(bool holds);
    void finish();
    void left() {
        if (wanted_ == Wanted::Minimised && gone_) {
            gone_();
        }
    }
    // True when this change of WM_STATE is to be kept from Qt.
    bool holdBackFromQt(bool deleted);
    void retellState();
    [[nodiscard]] Observed observe();
    [[nodiscard]] bool windowManagerRunning() const;
    void setInitialStateHint(std::uint32_t wmState);
    void sendIconify(xcb_window_t window);
    // A window manager brings back a minimised window with its transients: the save dialog
    // still waiting when a recording starts, brought back from a window list, would bring
    // the window into the recording's frames. While the window is away they stand alone
    // (minimised too), and are its transients again once it is back.
    void detachTransients();
    void reattachTransients();

    QPointer<QWidget> window_;
    std::function<void()> destroyedFromOutside_;
    std::function<void()> gone_;
    Wanted wanted_ = Wanted::Normal;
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
    std::vector<QPointer<QWidget>> detached_;
    std::chrono::steady_clock::time_point toldQt_{};
    bool heldBack_ = false;  // a change of WM_STATE (not its removal) was kept from Qt
    QTimer retell_;
};

bool X11WindowMotion::holdBackFromQt(bool deleted) {
    const auto now = std::chrono::steady_clock::now();
    if (!retell_.isActive() && now - toldQt_ >= QT_STATE_INTERVAL) {
        toldQt_ = now;
        heldBack_ = false;
        return false;
    }
    heldBack_ = !deleted;
    if (!retell_.isActive()) {
        retell_.start(std::chrono::duration_cast<std::chrono::milliseconds>(QT_STATE_INTERVAL -
                                                                            (now - toldQt_)));
    }
    return true;
}

void X11WindowMotion::retellState() {
    xcb_connection_t* c = qtConnection();
    if (!std::exchange(heldBack_, false) || c == nullptr || client() == XCB_WINDOW_NONE) {
        return;
    }
    // Appending nothing changes nothing, yet the server reports a change: Qt then reads the
    // state as it is now (unless another change passed first, which does the same).
    toldQt_ = {};
    xcb_change_property(c, XCB_PROP_MODE_APPEND, client(), wmStateAtom_, wmStateAtom_, 32, 0,
                        nullptr);
    xcb_flush(c);
}

void X11WindowMotion::want(Wanted wanted) {
    wanted_ = wanted;
    driving_ = true;
    holds_ = false;
    holdOver_ = false;
    attempts_ = 0;
    hold_.start(HOLD_MS);
    request();
}

bool X11WindowMotion::windowManagerRunning() const {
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

X11WindowMotion::Observed X11WindowMotion::observe() {
    Observed o;
    xcb_connection_t* c = qtConnection();
    const xcb_window_t us = client();
    if (c == nullptr || us == XCB_WINDOW_NONE) {
        return o;
    }
    // The window manager's frame is the root's child that holds our window.
    xcb_window_t top = us;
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
    if (top != us && top != watchedFrame_) {
        // The frame's own map and unmap tell when it has left the screen.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const Reply<xcb_generic_error_t> gone(xcb_request_check(
            c, xcb_change_window_attributes_checked(c, top, XCB_CW_EVENT_MASK, &mask)));
        watchedFrame_ = gone ? 0 : top;
    }
    const auto clientAttrs = xcb_get_window_attributes(c, us);
    const auto topAttrs = xcb_get_window_attributes(c, top);
    const auto wmState = xcb_get_property(c, 0, us, wmStateAtom_, wmStateAtom_, 0, 2);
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

void X11WindowMotion::setInitialStateHint(std::uint32_t wmState) {
    // Qt leaves the iconic hint of an earlier minimise on the window; mapped again with it,
    // the window would come back iconified. WM_HINTS: flags, input, initial_state, ...
    xcb_connection_t* c = qtConnection();
    const xcb_window_t us = client();
    if (c == nullptr || us == XCB_WINDOW_NONE) {
        return;
    }
    constexpr std::uint32_t STATE_HINT = 1U << 1;
    std::array<std::uint32_t, 9> hints{};
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c, xcb_get_property(c, 0, us, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
    if (prop && prop->format == 32) {
        const auto count = std::min<std::size_t>(
            hints.size(), static_cast<std::size_t>(xcb_get_property_value_length(prop.get())) / 4);
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get()));
        std::copy(values, values + count, hints.begin());
    }
    hints[0] |= STATE_HINT;
    hints[2] = wmState;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, us, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        hints.size(), hints.data());
}

void X11WindowMotion::detachTransients() {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || window_.isNull() || window_->windowHandle() == nullptr) {
        return;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == window_ || !w->isVisible() || w->windowHandle() == nullptr ||
            w->windowHandle()->transientParent() != window_->windowHandle() ||
            std::find(detached_.begin(), detached_.end(), w) != detached_.end()) {
            continue;
        }
        // Before the window's own iconify request, which the window manager reads after this.
        const auto id = static_cast<xcb_window_t>(w->internalWinId());
        xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
        sendIconify(id);
        detached_.emplace_back(w);
    }
}

void X11WindowMotion::reattachTransients() {
    xcb_connection_t* c = qtConnection();
    const xcb_window_t us = client();
    for (const QPointer<QWidget>& w : std::exchange(detached_, {})) {
        if (w.isNull() || c == nullptr || us == XCB_WINDOW_NONE || !w->isVisible()) {
            continue;
        }
        const auto id = static_cast<xcb_window_t>(w->internalWinId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &us);
        xcb_map_window(c, id);  // ICCCM's way back from iconic; nothing to a mapped window
    }
}

void X11WindowMotion::sendIconify(xcb_window_t us) {
    // ICCCM's request, sent directly: Qt skips its own when it believes the window is
    // minimised already, which it may still do while the window manager is undoing it.
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || us == XCB_WINDOW_NONE) {
        return;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = us;
    event.type = changeStateAtom_;
    event.data.data32[0] = WM_STATE_ICONIC;
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

void X11WindowMotion::request() {
    if (window_.isNull()) {
        return;
    }
    QWidget& window = *window_;
    ++attempts_;
    answered_ = false;
    const bool first = attempts_ == 1;
    const bool wm = windowManagerRunning();
    fallback_.start(wanted_ == Wanted::Minimised ? LEAVE_FALLBACK_MS : RETURN_FALLBACK_MS);
    if (wanted_ == Wanted::Minimised) {
        if (!wm) {
            // Without a window manager nothing iconifies: take the window off the screen,
            // unless it is the only way left to stop.
            if (!mustStayVisible_) {
                hiddenInstead_ = true;
                if (!window.isHidden()) {
                    window.hide();
                } else if (xcb_connection_t* c = qtConnection(); c != nullptr) {
                    // Mapped again by another client while Qt has it hidden.
                    xcb_unmap_window(c, client());
                }
            }
        } else if (window.isHidden()) {
            // Withdrawn (by us, earlier): come back iconified, so a window list can restore it.
            hiddenInstead_ = false;
            window.setWindowState(window.windowState() | Qt::WindowMinimized);
            setInitialStateHint(WM_STATE_ICONIC);
            window.show();
        } else if (first && !(window.windowState() & Qt::WindowMinimized)) {
            window.showMinimized();
        } else {
            sendIconify(client());
        }
    } else {
        if (window.isHidden()) {
            hiddenInstead_ = false;
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            setInitialStateHint(WM_STATE_NORMAL);
            window.show();
        } else {
            window.showNormal();
            if (xcb_connection_t* c = qtConnection(); c != nullptr) {
                // Qt sends nothing when it believes the window normal already; mapping an
                // iconic window is how ICCCM restores it, and does nothing to a mapped one.
                setInitialStateHint(WM_STATE_NORMAL);
                xcb_map_window(c, client());
            }
        }
        window.raise();
        window.activateWindow();
    }
    send();
    scheduleDrive();
}

void X11WindowMotion::scheduleDrive() {
    // After Qt has handled the same events, so its idea of the window state is current.
    // Once the wanted state holds, events (another client's flood among them) cost nothing.
    if (driveQueued_ || !driving_) {
        return;
    }
    driveQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { drive(); }, Qt::QueuedConnection);
}

void X11WindowMotion::drive() {
    driveQueued_ = false;
    if (!driving_ || qtConnection() == nullptr || client() == XCB_WINDOW_NONE) {
        return;  // without X events the fallback decides
    }
    QWidget& window = *window_;
    const Observed o = observe();
    const bool wm = windowManagerRunning();
    if (wanted_ == Wanted::Minimised) {
        if (!o.onScreen) {
            if (wm && !hiddenInstead_ && o.wmState == 0 && attempts_ < MAX_ATTEMPTS) {
                // Withdrawn by someone else: map it iconified, so a window list can restore it.
                ++attempts_;
                setInitialStateHint(WM_STATE_ICONIC);
                xcb_map_window(qtConnection(), client());
                send();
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
            window.raise();
            window.activateWindow();
            send();
        }
        settle(true);
        return;
    }
    settle(false);
    if (answered_ && o.wmState != WM_STATE_NORMAL && attempts_ < MAX_ATTEMPTS) {
        request();
    }
}

void X11WindowMotion::settle(bool holds) {
    const bool arrived = holds && !holds_;
    holds_ = holds;
    if (!holds) {
        if (!fallback_.isActive()) {
            // Undone after it had held: if asking again is over, the fallback still acts.
            fallback_.start(wanted_ == Wanted::Minimised ? LEAVE_FALLBACK_MS : RETURN_FALLBACK_MS);
        }
        return;
    }
    fallback_.stop();
    if (arrived) {
        left();
    }
    if (holdOver_) {
        finish();
    }
}

void X11WindowMotion::onHoldOver() {
    holdOver_ = true;
    if (holds_) {
        finish();
    }
}

void X11WindowMotion::onFallback() {
    if (!driving_ || window_.isNull()) {
        return;
    }
    const Observed o = observe();
    if (wanted_ == Wanted::Minimised) {
        if (o.onScreen && !mustStayVisible_ && !hiddenInstead_ && qtConnection() != nullptr) {
            // The window manager ignores iconify requests: take the window off the screen.
            hiddenInstead_ = true;
            window_->hide();
            send();
            scheduleDrive();  // the unmap arrives at once
            return;
        }
        finish();  // gone, or it must stay: the ticks wait no longer
        return;
    }
    if (attempts_ < MAX_ATTEMPTS && qtConnection() != nullptr) {
        // Still not back: withdraw and map it afresh as a normal window.
        window_->hide();
        hiddenInstead_ = true;
        request();
        return;
    }
    finish();
}

void X11WindowMotion::finish() {
    const bool wasLeaving = leaving();
    driving_ = false;
    fallback_.stop();
    hold_.stop();
    if (wasLeaving) {
        left();
    }
}

bool X11WindowMotion::nativeEventFilter(const QByteArray& eventType, void* message,
                                        qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const xcb_window_t us = client();
    if (us == XCB_WINDOW_NONE) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Any client may send any event to any window (XSendEvent): only the server's own say
    // what happened to ours. Forged ones are not Qt's either: a forged unmap would stop it
    // painting the window, a flood of forged property changes would have it ask the server
    // about each. (Synthetic ConfigureNotify, which window managers send, passes.)
    if ((event->response_type & 0x80) != 0) {
        return forgedAboutUs(message, us);
    }
    switch (event->response_type) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = static_cast<const xcb_property_notify_event_t*>(message);
            if (e->window == us && e->atom == wmStateAtom_ && wmStateAtom_ != 0) {
                answered_ = true;
                scheduleDrive();
                return holdBackFromQt(e->state == XCB_PROPERTY_DELETE);
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = static_cast<const xcb_map_notify_event_t*>(message);
            if (e->window == us || (e->window == watchedFrame_ && watchedFrame_ != 0)) {
                scheduleDrive();
            }
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* e = static_cast<const xcb_unmap_notify_event_t*>(message);
            if (e->window == us || (e->window == watchedFrame_ && watchedFrame_ != 0)) {
                scheduleDrive();
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = static_cast<const xcb_reparent_notify_event_t*>(message);
            if (e->window == us) {
                scheduleDrive();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (e->window == watchedFrame_) {
                watchedFrame_ = 0;
            } else if (e->window == us) {
                // Qt still holds this id, so the window was not destroyed by us.
                driving_ = false;
                fallback_.stop();
                hold_.stop();
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (destroyedFromOutside_) {
                            destroyedFromOutside_();
                        }
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        default:
            break;
    }
    return false;
}

}  // namespace

std::unique_ptr<qt::WindowMotion> makeX11WindowMotion() {
    return std::make_unique<X11WindowMotion>();
}

}  // namespace quenlo::x11session
