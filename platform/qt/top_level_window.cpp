#include "platform/qt/top_level_window.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <cstdlib>
#include <memory>
#include "platform/x11/xcb_reply.h"

namespace quenlo::qt {

namespace {

using x11::Reply;

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Lets the event loop deliver everything but user input for `ms`.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        QThread::msleep(2);
    }
}

}  // namespace

TopLevelWindow::TopLevelWindow(QWidget* parent) : QWidget(parent) {}

void TopLevelWindow::setCaption(std::string_view caption) {
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

std::string TopLevelWindow::caption() const { return windowTitle().toStdString(); }

std::uint64_t TopLevelWindow::nativeHandle() const {
    return static_cast<std::uint64_t>(const_cast<TopLevelWindow*>(this)->winId());
}

void TopLevelWindow::setState(platform::WindowState state) {
    state_ = state;
    pending_ = true;
    if (state == platform::WindowState::Minimised) {
        applyMinimised();
    } else {
        applyNormal();
    }
}

bool TopLevelWindow::windowManagerRunning() const {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr) {
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return prop && xcb_get_property_value_length(prop.get()) >= 4;
}

bool TopLevelWindow::frameViewable() const {
    // The window manager's frame is the root's child that holds our window.
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || !testAttribute(Qt::WA_WState_Created)) {
        return false;
    }
    auto w = static_cast<xcb_window_t>(const_cast<TopLevelWindow*>(this)->winId());
    for (int depth = 0; depth < 8; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) {
            return false;
        }
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        w = tree->parent;
    }
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

void TopLevelWindow::applyMinimised() {
    if (mustStayVisible_ && !windowManagerRunning()) {
        // A Wayland compositor may honour minimise (the user can bring the window back
        // from its shell) or ignore it; it never says which.
        if (QGuiApplication::platformName() == QLatin1String("wayland")) {
            showMinimized();
        }
        return;
    }
    if (windowManagerRunning()) {
        hiddenInstead_ = false;
        showMinimized();
    } else {
        // Without a window manager nothing iconifies: take the window off the screen.
        hiddenInstead_ = true;
        hide();
    }
}

void TopLevelWindow::applyNormal() {
    hiddenInstead_ = false;
    showNormal();
    raise();
    activateWindow();
}

void TopLevelWindow::afterCommandService() {
    if (!pending_) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    pending_ = false;
    if (xcb_connection_t* c = qtConnection()) {
        xcb_flush(c);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (state_ != platform::WindowState::Minimised || hiddenInstead_ || isHidden()) {
        return;
    }
    // The window manager may animate the iconify with our frame still on screen; the
    // first frame must not show it. Some managers ignore the request: then hide.
    QElapsedTimer clock;
    clock.start();
    while (frameViewable() && clock.elapsed() < 500) {
        settle(10);
    }
    if (frameViewable() && !mustStayVisible_) {
        hiddenInstead_ = true;
        hide();
        if (xcb_connection_t* c = qtConnection()) {
            xcb_flush(c);
        }
        settle(20);
    }
}

}  // namespace quenlo::qt
