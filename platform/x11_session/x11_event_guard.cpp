/*
 * Looks up a fixed list of atoms on Qt's own X connection, then filters the application's native
 * events, swallowing each ClientMessage whose type is not among them.
 */
#include "platform/x11_session/x11_event_guard.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstring>

#include "platform/x11/xcb_reply.h"

namespace quenlo::x11session {

EventGuard::EventGuard() {
    // A run with no window has a plain QCoreApplication, which has no X connection to guard.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 =
        gui != nullptr ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) {
        return;
    }
    // Sized from passed_: a name too many fails to compile, one too few leaves a null pointer for
    // strlen.
    constexpr std::array<const char*, std::tuple_size_v<decltype(passed_)>> names{
        "WM_PROTOCOLS", "_XEMBED",  "XdndEnter",    "XdndPosition", "XdndStatus",
        "XdndLeave",    "XdndDrop", "XdndFinished", "MANAGER"};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    // The requests all go out before the first reply is awaited, so the names share about one
    // round trip.
    for (std::size_t i = 0; i < names.size(); ++i) {
        cookies[i] =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const x11::Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, cookies[i], nullptr));
        passed_[i] = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    // Installed last: against the initial zeros the filter would drop every real type.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool EventGuard::nativeEventFilter(const QByteArray& eventType, void* message,
                                   qintptr* /*result*/) {
    if (message == nullptr || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by XSendEvent: 161 & 0x7f gives 33, ClientMessage.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto type = static_cast<const xcb_client_message_event_t*>(message)->type;
    // True keeps the event from Qt.
    return std::find(passed_.begin(), passed_.end(), type) == passed_.end();
}

}  // namespace quenlo::x11session
