#include "app/program.h"

#include <QMetaObject>
#include <utility>

#include "app/startup.h"

namespace quenlo::app {

Program::Program(Backends& backends, recording::Animation& animation,
                 platform::WorkerThreads& threads)
    : backends_(backends),
      animation_(animation),
      threads_(threads),
      dialogs_(&window_, window_.fileDialog()),
      recorder_(recording::Services{window_, *window_.indicator(), *window_.timer(),
                                    *window_.canvas(), backends_.screen(), dialogs_, threads_},
                animation_),
      // Presses arrive on the UI thread as the indicator's feedback notification.
      hotkeyService_(backends_.makeHotkeys(
          [this](std::uint64_t /*label*/, std::int32_t first, std::int32_t second) {
              window_.indicator()->raiseFeedback(first, second);
          })) {}

void Program::runCommand(const std::function<void()>& routine) {
    if (inCommand_) {
        QMetaObject::invokeMethod(
            &window_, [this, routine] { runCommand(routine); }, Qt::QueuedConnection);
        return;
    }
    inCommand_ = true;
    routine();
    inCommand_ = false;
}

bool Program::canRecord() {
    return window_.timer()->period() != 0 || backends_.readyToRecord(window_);
}

std::function<void()> Program::command(void (recording::Recorder::*routine)()) {
    return [this, routine] {
        runCommand([this, routine] {
            if (routine == &recording::Recorder::stopRecording || canRecord()) {
                (recorder_.*routine)();
            }
        });
    };
}

Bindings Program::bindings() {
    Bindings b;
    b.created = [this] {
        onWindowCreated(*window_.canvas(), backends_.screen(), animation_);
        hotkeys::registerHotkeys(*hotkeyService_, window_, *window_.indicator(), hotkeyIds_);
        // Without F3 and without a window manager, the window is the only way to stop.
        window_.setMustStayVisible(hotkeyIds_.hotkeyStop == 0);
    };
    b.startRecording = command(&recording::Recorder::startRecording);
    b.stopRecording = command(&recording::Recorder::stopRecording);
    b.togglePause = command(&recording::Recorder::togglePause);
    b.beginSave = [this] { recorder_.beginSave(); };
    b.openContactLink = [this] { linkOpener_.open(QUENLO_CONTACT_URL); };
    // A tick that comes while a command runs is dropped: every command that keeps the
    // timer running sets its period again.
    b.captureFrame = [this] {
        if (!inCommand_) {
            recorder_.captureFrame();
        }
    };
    b.onHotkey = [this](int first, int second) {
        runCommand([this, first, second] {
            const hotkeys::HotkeyCommand c = hotkeys::commandFor(hotkeyIds_, first);
            if (c == hotkeys::HotkeyCommand::Stop || c == hotkeys::HotkeyCommand::None ||
                canRecord()) {
                hotkeys::onHotkey(hotkeyIds_, recorder_, first, second);
            }
        });
    };
    return b;
}

void Program::start(Bindings bindings) {
    window_.bind(std::move(bindings));
    window_.createAndShow();
    backends_.windowShown(window_);
}

void Program::finish() {
    dialogs_.shutDown();
    threads_.join();
}

}  // namespace quenlo::app
