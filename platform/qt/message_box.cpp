#include "platform/qt/message_box.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "platform/qt/message_lines.h"
#include "platform/x11/xcb_reply.h"

namespace quenlo::qt {

namespace {

// The size of the X screen that holds `near` (or of the first screen), from the server.
QRect xScreenRect(const QWidget* near) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) {
        return {};
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (near != nullptr && near->window()->internalWinId() != 0) {
        const auto window = static_cast<xcb_window_t>(near->window()->internalWinId());
        const x11::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (g) {
            root = g->root;
        }
    }
    const x11::Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    return g ? QRect(0, 0, g->width, g->height) : QRect();
}

bool screenHasNoSize(const QWidget* near) {
    const QScreen* screen = near != nullptr ? near->screen() : QGuiApplication::primaryScreen();
    return screen == nullptr || screen->availableGeometry().isEmpty();
}

// Qt's box is at most min(area / 2, 500) px wide, icon and margins included.
int widest(const QRect& area) { return std::min(area.width() / 2, 500); }

// Sizes and places `box` on the X screen; a box Qt had sized to nothing is mapped then.
void fit(QMessageBox* box) {
    const QRect area = boxArea(box->parentWidget());
    box->setMinimumSize(0, 0);
    box->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // As wide as Qt makes a box with long lines; as high as its lines need at that width.
    const int width = std::max(200, widest(area));
    const QLayout* layout = box->layout();
    const int height = layout == nullptr             ? box->sizeHint().height()
                       : layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                     : layout->totalSizeHint().height();
    const QSize size(width, std::max(height, 80));
    box->setFixedSize(size);
    const QWidget* over = box->parentWidget() != nullptr && box->parentWidget()->isVisible()
                              ? box->parentWidget()->window()
                              : nullptr;
    const QPoint centre = over != nullptr ? over->frameGeometry().center() : area.center();
    box->move(
        std::clamp(centre.x() - size.width() / 2, 0, std::max(0, area.width() - size.width())),
        std::clamp(centre.y() - size.height() / 2, 0, std::max(0, area.height() - size.height())));
}

constexpr const char* FITTED = "quenloFitted";

// Qt sizes a message box from its screen's size when it is shown and at each layout request;
// on a screen of no size that is nothing, and the box is never mapped. Such a box is fitted
// once it has been shown, and Qt's sizing is kept from it from then on.
class BoxPlacement final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box == nullptr) {
            return false;
        }
        if (event->type() == QEvent::LayoutRequest && box->property(FITTED).toBool()) {
            return true;
        }
        if (event->type() == QEvent::Show && !box->property(FITTED).toBool() &&
            screenHasNoSize(box)) {
            QPointer<QMessageBox> later(box);
            QMetaObject::invokeMethod(
                box,
                [later] {
                    if (!later.isNull()) {
                        later->setProperty(FITTED, true);
                        fit(later.data());
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// For a moment after a box shows, its window taking the focus hands it on to the box. A
// desktop's own dialog that closed just before (GNOME's screen-share question, say) gives the
// focus back to the window that was active before it, after the box has appeared; Return
// would then reach the window's button rather than the box.
class FocusClaim final : public QObject {
  public:
    static constexpr int kClaimMs = 2000;
    FocusClaim(QMessageBox* box, QWidget* window) : QObject(box), box_(box), window_(window) {
        box->installEventFilter(this);
        window->installEventFilter(this);
        expiry_.setSingleShot(true);
        connect(&expiry_, &QTimer::timeout, this, [this] {
            if (!window_.isNull()) {
                window_->removeEventFilter(this);
            }
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::Show) {
            expiry_.start(kClaimMs);
        } else if (watched == window_ && event->type() == QEvent::WindowActivate &&
                   expiry_.isActive() && box_->isVisible()) {
            QMetaObject::invokeMethod(
                box_,
                [box = box_] {
                    if (!box->isVisible() || box->isActiveWindow()) {
                        return;
                    }
                    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
                        box->raise();
                        box->activateWindow();
                        return;
                    }
                    // Mapped afresh over a window with the focus, a box gets it; asked for,
                    // GNOME gives none without a token of the desktop's own.
                    box->hide();
                    box->show();
                    if (box->property(FITTED).toBool()) {
                        fit(box);  // shown again, Qt sized it from its screen once more
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QMessageBox* box_;
    QPointer<QWidget> window_;
    QTimer expiry_;
};

}  // namespace

QRect boxArea(const QWidget* near) {
    const QScreen* screen = near != nullptr ? near->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr && !screen->availableGeometry().isEmpty()) {
        return screen->availableGeometry();
    }
    const QRect x = xScreenRect(near);
    return x.isEmpty() ? QRect(0, 0, 1024, 768) : x;
}

void placeBoxesOnTheScreen(QApplication& application) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the application owns it
    application.installEventFilter(new BoxPlacement(&application));
}

QString boxTitle(const QWidget& window) {
    const QString caption = window.window()->windowTitle();
    const qsizetype state = caption.indexOf(QChar(0xFF08));  // the full-width "（"
    return state < 0 ? caption : caption.left(state);
}

QMessageBox* newMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                           QWidget* parent) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): deleted on close, or by its parent
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    box->setText(evenLines(text, label != nullptr ? label->font() : box->font(),
                           widest(boxArea(parent)) - 120));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    if (parent != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the box owns it
        new FocusClaim(box, parent->window());
    }
    return box;
}

void WindowWarnings::warn(const std::string& text, const std::string& detail) {
    if (!detail.empty()) {
        std::fprintf(stderr, "quenlo: %s\n", detail.c_str());
    }
    newMessageBox(QMessageBox::Warning, boxTitle(window_), QString::fromStdString(text), &window_)
        ->show();
}

}  // namespace quenlo::qt
