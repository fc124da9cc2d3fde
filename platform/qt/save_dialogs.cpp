#include "platform/qt/save_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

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

void QtSaveDialogs::openDialog(const std::shared_ptr<Answer>& request) {
    if (parent_.isNull() || settings_.isNull()) {
        requests_->answer(request, std::nullopt);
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
    const std::shared_ptr<Requests> requests = requests_;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [requests, request](const QString& file) {
                         requests->answer(request, QFile::encodeName(file).toStdString());
                     });
    // Rejected, closed, or destroyed with the window: the worker sees a cancel.
    QObject::connect(dialog, &QDialog::rejected, dialog,
                     [requests, request] { requests->answer(request, std::nullopt); });
    QObject::connect(dialog, &QObject::destroyed,
                     [requests, request] { requests->answer(request, std::nullopt); });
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
