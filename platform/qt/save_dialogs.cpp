#include "platform/qt/save_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>

#include "platform/qt/message_lines.h"
#include "platform/qt/top_level_window.h"

namespace quenlo::qt {

QtSaveDialogs::QtSaveDialogs(QWidget* parent, QFileDialog* settings)
    : parent_(parent), settings_(settings) {}

QtSaveDialogs::~QtSaveDialogs() { shutDown(); }

void QtSaveDialogs::Requests::answer(const std::shared_ptr<Answer>& request,
                                     std::optional<std::string> path) {
    std::lock_guard lock(mutex);
    if (pending.erase(request) > 0) {
        request->set_value(std::move(path));
    }
}

std::optional<std::string> QtSaveDialogs::askSavePath() {
    auto request = std::make_shared<Answer>();
    std::future<std::optional<std::string>> result = request->get_future();
    {
        std::lock_guard lock(requests_->mutex);
        if (requests_->closed || parent_.isNull()) {
            return std::nullopt;
        }
        requests_->pending.insert(request);
        QMetaObject::invokeMethod(
            parent_.data(), [this, request] { openDialog(request); }, Qt::QueuedConnection);
    }
    return result.get();
}

namespace {
// The first save of a run starts in the user's Pictures folder (XDG), later ones in the
// folder of the last save; a folder that has gone since falls back to the next.
QString startFolder(const QString& lastFolder) {
    for (const QString& folder :
         {lastFolder, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}
}  // namespace

void QtSaveDialogs::openDialog(const std::shared_ptr<Answer>& request) {
    auto* window = qobject_cast<TopLevelWindow*>(parent_.data());
    if (window == nullptr) {
        showDialog(request, false);
        return;
    }
    // A window just brought back gets the focus a moment later: a dialog shown before that
    // could stay behind it.
    const std::shared_ptr<Requests> requests = requests_;
    QPointer<QWidget> parent = parent_;
    window->whenSettled([this, requests, parent, request](bool away) {
        if (parent.isNull()) {
            requests->answer(request, std::nullopt);
            return;
        }
        showDialog(request, away);
    });
}

void QtSaveDialogs::showDialog(const std::shared_ptr<Answer>& request, bool alone) {
    if (parent_.isNull() || settings_.isNull()) {
        requests_->answer(request, std::nullopt);
        return;
    }
    // A dialog transient for a window that is still minimised stays hidden with it (GNOME):
    // while the window's motion says it may be away, the dialog stands on its own, and
    // goes with the window.
    auto* dialog = new QFileDialog(alone ? nullptr : parent_.data());
    if (alone) {
        dialog->setAttribute(Qt::WA_QuitOnClose, false);  // closing the window still ends the run
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): no parent widget deletes it
        QObject::connect(parent_.data(), &QObject::destroyed, dialog, [dialog] { delete dialog; });
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);  // accepts a new file name
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(settings_->nameFilters());
    dialog->setDefaultSuffix(settings_->defaultSuffix());
    dialog->setWindowTitle(settings_->windowTitle());
    dialog->setModal(false);
    dialog->setDirectory(startFolder(requests_->lastFolder));
    const std::shared_ptr<Requests> requests = requests_;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [requests, request](const QString& file) {
                         requests->lastFolder = QFileInfo(file).absolutePath();
                         requests->answer(request, QFile::encodeName(file).toStdString());
                     });
    // Rejected, closed, or destroyed with the window: the worker sees a cancel.
    QObject::connect(dialog, &QDialog::rejected, dialog,
                     [requests, request] { requests->answer(request, std::nullopt); });
    QObject::connect(dialog, &QObject::destroyed,
                     [requests, request] { requests->answer(request, std::nullopt); });
    // Transient for the window, so Qt centres it over the window and the window manager
    // keeps it above.
    dialog->show();
    if (alone) {
        dialog->raise();
        dialog->activateWindow();
    }
}

namespace {
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // A box transient for a minimised window stays hidden with it (GNOME does so), and no
    // Wayland client can bring its window back: then a warning stands on its own, and goes
    // with the window. Qt forgets on Wayland that it minimised the window; ours remembers.
    // Good news waits with the window rather than turn up in the frames of a new recording.
    const auto* window = qobject_cast<const TopLevelWindow*>(parent);
    const bool alone =
        parent != nullptr && icon != QMessageBox::Information &&
        (parent->isMinimized() ||
         (window != nullptr &&
          (window->state() == platform::WindowState::Minimised || window->mayBeAway())));
    auto* box = new QMessageBox(icon, QString(), text, QMessageBox::Ok, alone ? nullptr : parent);
    if (alone) {
        box->setAttribute(Qt::WA_QuitOnClose, false);  // closing the window still ends the run
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): no parent widget deletes it
        QObject::connect(parent, &QObject::destroyed, box, [box] { delete box; });
    }
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // Qt's box is at most min(screen / 2, 500) px wide, icon and margins included.
    const int boxWidth =
        screen != nullptr ? std::min(screen->availableGeometry().width() / 2, 500) : 500;
    box->setText(evenLines(text, label != nullptr ? label->font() : box->font(), boxWidth - 120));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
}  // namespace

void QtSaveDialogs::showSaved() {
    std::lock_guard lock(requests_->mutex);  // the window outlives shutDown(), which takes this
    if (requests_->closed || parent_.isNull()) {
        return;
    }
    QPointer<QWidget> parent = parent_;
    QMetaObject::invokeMethod(
        parent_.data(),
        [parent] {
            showMessage(parent.data(), QMessageBox::Information,
                        QString::fromUtf8("已成功保存为GIF动画！"));
        },
        Qt::QueuedConnection);
}

void QtSaveDialogs::showSaveFailed(const std::string& reason) { showWarning(reason); }

void QtSaveDialogs::showWarning(const std::string& reason) {
    std::lock_guard lock(requests_->mutex);
    if (requests_->closed || parent_.isNull()) {
        return;
    }
    QPointer<QWidget> parent = parent_;
    const QString text = QString::fromStdString(reason);
    QMetaObject::invokeMethod(
        parent_.data(), [parent, text] { showMessage(parent.data(), QMessageBox::Warning, text); },
        Qt::QueuedConnection);
}

void QtSaveDialogs::shutDown() {
    std::lock_guard lock(requests_->mutex);
    requests_->closed = true;
    for (const auto& request : requests_->pending) {
        request->set_value(std::nullopt);
    }
    requests_->pending.clear();
}

}  // namespace quenlo::qt
