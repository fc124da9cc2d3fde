// Save dialogs and messages for save workers. A worker's call is carried out on
// the UI thread while only the worker waits; dialogs are not modal, so several
// saves can be asked at once and answered in any order.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/services.h"

class QFileDialog;
class QProgressDialog;
class QWidget;

namespace quenlo::qt {

class QtSaveDialogs final : public platform::SaveDialogs {
  public:
    // `settings` is the dialog whose filter and default suffix each save's dialog copies;
    // `parent` owns the dialogs and message boxes (they centre on it).
    QtSaveDialogs(QWidget* parent, QFileDialog* settings);
    ~QtSaveDialogs() override;
    QtSaveDialogs(const QtSaveDialogs&) = delete;
    QtSaveDialogs& operator=(const QtSaveDialogs&) = delete;

    std::optional<std::string> askSavePath() override;
    void showSaved() override;
    // "已成功保存为GIF动画！", the file's size and scale on a second line.
    void showSavedFile(const platform::SavedFile& saved) override;
    void showSaveFailed(const std::string& reason) override;
    void showWarning(const std::string& reason) override;
    void showSaveWarning(const std::string& text) override;
    void raiseSaveDialog() override;
    // A box of its own per save, beside the window (not in its caption, which says the
    // recorder's state), open until the save's answer takes its place.
    void showSaveProgress(const std::string& text) override;

    // At program end: every open dialog goes away and its worker sees a cancel.
    void shutDown();

  private:
    using Answer = std::promise<std::optional<std::string>>;
    // Shared with the dialogs' signal handlers, which may outlive this object.
    struct Requests {
        std::mutex mutex;
        bool closed = false;
        std::set<std::shared_ptr<Answer>> pending;
        QString lastFolder;  // the UI thread's alone: the folder of the last path chosen
        // The UI thread's alone: the answers of saves still open (success, failure, notes),
        // kept off the screen while the window is away (recording).
        std::vector<QPointer<QWidget>> heldNews;
        std::vector<QPointer<QFileDialog>> opened;  // the UI thread's alone, oldest first
        // The UI thread's alone: the progress boxes of saves under way, by their worker.
        std::map<std::thread::id, QPointer<QProgressDialog>> progress;
        void answer(const std::shared_ptr<Answer>& request, std::optional<std::string> path);
    };
    // Runs `job` on the UI thread with the window (null once it has gone), unless the
    // dialogs were shut down.
    void post(std::function<void(QWidget* parent, Requests& requests)> job);
    void openDialog(const std::shared_ptr<Answer>& request);
    // A save's answer, from its worker: shown now, or once the window is back; its progress
    // box goes.
    void showAnswer(bool good, const QString& text);
    // `alone`: without the window as its parent, which may be off the screen.
    void showDialog(const std::shared_ptr<Answer>& request, bool alone);

    QPointer<QWidget> parent_;
    QPointer<QFileDialog> settings_;
    std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
};

}  // namespace quenlo::qt
