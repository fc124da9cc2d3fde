#include "platform/qt/save_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStandardPaths>
#include <algorithm>

#include "platform/qt/message_box.h"
#include "platform/qt/top_level_window.h"

namespace quenlo::qt {

namespace {
bool away(const QWidget* parent) {
    const auto* window = qobject_cast<const TopLevelWindow*>(parent);
    return window != nullptr && window->state() == platform::WindowState::Minimised;
}

// A save's answer waits with the window: its box is off the screen while the window is away
// (recording: it would be in the frames, and take keys meant for the recording), and on it
// again when the window is back.
void followWindow(const QWidget* window, std::vector<QPointer<QWidget>>& news) {
    std::erase_if(news, [](const QPointer<QWidget>& box) { return box.isNull(); });
    const bool hide = away(window);
    for (const QPointer<QWidget>& box : news) {
        box->setVisible(!hide);
    }
}
// The chosen name with the default suffix, unless it ends in it already, in any case: "v1.2"
// is saved as "v1.2.gif", "a.GIF" as it is. (Qt adds the suffix only to a name without a dot.)
QString withSuffix(const QString& file, const QString& suffix) {
    if (suffix.isEmpty() || file.isEmpty() || file.endsWith(u'.' + suffix, Qt::CaseInsensitive) ||
        QFileInfo(file).isDir()) {
        return file;
    }
    return file + (file.endsWith(u'.') ? suffix : u'.' + suffix);
}

// Gives the typed name its suffix before the dialog takes it, so that the dialog's question
// about replacing a file asks about the file that will be written.
class SaveDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList files = selectedFiles();
        if (name != nullptr && files.size() == 1 &&
            withSuffix(files.front(), defaultSuffix()) != files.front()) {
            name->setText(withSuffix(name->text(), defaultSuffix()));
        }
        QFileDialog::accept();
    }
};
}  // namespace

QtSaveDialogs::QtSaveDialogs(QWidget* parent, QFileDialog* settings)
    : parent_(parent), settings_(settings) {
    if (auto* window = qobject_cast<TopLevelWindow*>(parent)) {
        QObject::connect(
            window, &TopLevelWindow::stateWanted, window,
            [window, requests = requests_] { followWindow(window, requests->heldNews); });
    }
}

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
    auto* dialog = new SaveDialog(alone ? nullptr : parent_.data());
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
                     [requests, request, dialog](const QString& chosen) {
                         // A desktop's own dialog takes no part in accept(): its name is
                         // given the suffix here.
                         const QString file = withSuffix(chosen, dialog->defaultSuffix());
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
    auto& opened = requests_->opened;
    opened.erase(std::remove(opened.begin(), opened.end(), nullptr), opened.end());
    opened.emplace_back(dialog);
}

void QtSaveDialogs::raiseSaveDialog() {
    if (parent_.isNull()) {
        return;
    }
    const std::shared_ptr<Requests> requests = requests_;
    QMetaObject::invokeMethod(
        parent_.data(),
        [requests] {
            for (auto it = requests->opened.rbegin(); it != requests->opened.rend(); ++it) {
                if (QFileDialog* dialog = it->data()) {
                    dialog->show();
                    dialog->raise();
                    dialog->activateWindow();
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}

namespace {
// Made and shown; or, when `held` is given and the window is away, made and kept hidden.
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                 std::vector<QPointer<QWidget>>* held = nullptr) {
    // A box transient for a minimised window stays hidden with it (GNOME does so), and no
    // Wayland client can bring its window back: then a warning stands on its own, and goes
    // with the window. Qt forgets on Wayland that it minimised the window; ours remembers.
    // A save's answer waits with the window rather than turn up in the frames of a new
    // recording.
    const auto* window = qobject_cast<const TopLevelWindow*>(parent);
    const bool alone =
        parent != nullptr && icon != QMessageBox::Information &&
        (parent->isMinimized() ||
         (window != nullptr &&
          (window->state() == platform::WindowState::Minimised || window->mayBeAway())));
    QMessageBox* box = newMessageBox(icon, parent != nullptr ? boxTitle(*parent) : QString(), text,
                                     alone ? nullptr : parent);
    if (alone) {
        box->setAttribute(Qt::WA_QuitOnClose, false);  // closing the window still ends the run
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): no parent widget deletes it
        QObject::connect(parent, &QObject::destroyed, box, [box] { delete box; });
    }
    if (held != nullptr) {
        held->emplace_back(box);  // hidden again if a recording starts while it is up
        if (away(parent)) {
            return;
        }
    }
    box->show();
}
}  // namespace

void QtSaveDialogs::post(std::function<void(QWidget* parent, Requests& requests)> job) {
    std::lock_guard lock(requests_->mutex);  // the window outlives shutDown(), which takes this
    if (requests_->closed || parent_.isNull()) {
        return;
    }
    QMetaObject::invokeMethod(
        parent_.data(),
        [parent = parent_, requests = requests_, job = std::move(job)] {
            job(parent.data(), *requests);
        },
        Qt::QueuedConnection);
}

void QtSaveDialogs::showAnswer(bool good, const QString& text) {
    post([good, text, worker = std::this_thread::get_id()](QWidget* parent, Requests& requests) {
        if (const auto found = requests.progress.find(worker); found != requests.progress.end()) {
            if (!found->second.isNull()) {
                found->second->deleteLater();
            }
            requests.progress.erase(found);
        }
        showMessage(parent, good ? QMessageBox::Information : QMessageBox::Warning, text,
                    &requests.heldNews);
    });
}

void QtSaveDialogs::showSaveProgress(const std::string& text) {
    post([text = QString::fromStdString(text), worker = std::this_thread::get_id()](
             QWidget* parent, Requests& requests) {
        if (parent == nullptr) {
            return;
        }
        QPointer<QProgressDialog>& box = requests.progress[worker];
        if (box.isNull()) {
            // No cancel: the save goes on, and its answer follows.
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the window owns it
            box = new QProgressDialog(parent);
            box->setObjectName(QStringLiteral("saveProgress"));
            box->setWindowTitle(boxTitle(*parent));
            box->setCancelButton(nullptr);
            box->setRange(0, 0);  // busy: how long a trial takes is not known ahead
            box->setModal(false);
            box->setMinimumDuration(0);
            box->setAutoClose(false);
            box->setAutoReset(false);
            box->reset();  // nor does it show itself later: it goes with the window
            requests.heldNews.emplace_back(box.data());  // off the screen while recording
        }
        box->setLabelText(text);
        if (!away(parent)) {
            box->show();
        }
    });
}

void QtSaveDialogs::showSaved() { showSavedFile({}); }

void QtSaveDialogs::showSavedFile(const platform::SavedFile& saved) {
    QString text = QString::fromUtf8("已成功保存为GIF动画！");
    if (!saved.details.empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(saved.details);
    }
    showAnswer(true, text);
}

void QtSaveDialogs::showSaveFailed(const std::string& reason) { showSaveWarning(reason); }

void QtSaveDialogs::showSaveWarning(const std::string& text) {
    showAnswer(false, QString::fromStdString(text));
}

void QtSaveDialogs::showWarning(const std::string& reason) {
    post([text = QString::fromStdString(reason)](QWidget* parent, Requests& /*requests*/) {
        showMessage(parent, QMessageBox::Warning, text);
    });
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
