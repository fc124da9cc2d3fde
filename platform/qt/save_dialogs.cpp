#include "platform/qt/save_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace quenlo::qt {

QtSaveDialogs::QtSaveDialogs(QWidget* parent, QFileDialog* settings)
    : parent_(parent), settings_(settings) {}

QtSaveDialogs::~QtSaveDialogs() { shutDown(); }

void QtSaveDialogs::answer(const std::shared_ptr<Answer>& request, std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    if (pending_.erase(request) > 0) {
        request->set_value(std::move(path));
    }
}

std::optional<std::string> QtSaveDialogs::askSavePath() {
    auto request = std::make_shared<Answer>();
    std::future<std::optional<std::string>> result = request->get_future();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || parent_.isNull()) {
            return std::nullopt;
        }
        pending_.insert(request);
    }
    QMetaObject::invokeMethod(
        parent_.data(), [this, request] { openDialog(request); }, Qt::QueuedConnection);
    return result.get();
}

void QtSaveDialogs::openDialog(const std::shared_ptr<Answer>& request) {
    if (parent_.isNull() || settings_.isNull()) {
        answer(request, std::nullopt);
        return;
    }
    auto* dialog = new QFileDialog(parent_.data());  // owned by the window, deleted on close
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);  // accepts a new file name
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(settings_->nameFilters());
    dialog->setDefaultSuffix(settings_->defaultSuffix());
    dialog->setWindowTitle(settings_->windowTitle());
    dialog->setModal(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [this, request](const QString& file) {
        answer(request, QFile::encodeName(file).toStdString());
    });
    // Rejected, closed, or destroyed with the window: the worker sees a cancel.
    QObject::connect(dialog, &QObject::destroyed, parent_.data(),
                     [this, request] { answer(request, std::nullopt); });
    QObject::connect(dialog, &QDialog::rejected, dialog,
                     [this, request] { answer(request, std::nullopt); });
    dialog->show();
}

namespace {
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QString(), text, QMessageBox::Ok, parent);  // owned by parent
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
}  // namespace

void QtSaveDialogs::showSaved() {
    if (parent_.isNull()) {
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

void QtSaveDialogs::showSaveFailed(const std::string& reason) {
    if (parent_.isNull()) {
        return;
    }
    QPointer<QWidget> parent = parent_;
    const QString text = QString::fromStdString(reason);
    QMetaObject::invokeMethod(
        parent_.data(), [parent, text] { showMessage(parent.data(), QMessageBox::Warning, text); },
        Qt::QueuedConnection);
}

void QtSaveDialogs::shutDown() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& request : pending_) {
        request->set_value(std::nullopt);
    }
    pending_.clear();
}

}  // namespace quenlo::qt
