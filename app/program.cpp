#include "app/program.h"

#include <QDBusConnection>
#include <QObject>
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
          })),
      desktopActions_({command(&recording::Recorder::startRecording),
                       command(&recording::Recorder::stopRecording),
                       command(&recording::Recorder::togglePause), [this] {
                           // Asked for by the user, also while recording: driven back
                           // like a pause brings it, whatever the window manager does.
                           window_.setState(platform::WindowState::Normal);
                           window_.afterCommandService();
                       }}) {
    QObject::connect(&window_, &qt::TopLevelWindow::leftScreen, &window_, [this] {
        if (tickWaiting_ && window_.timer()->period() != 0) {
            captureFrame();
        }
    });
}

bool Program::canRecord() {
    return window_.timer()->period() != 0 || backends_.readyToRecord(window_);
}

std::function<void()> Program::command(void (recording::Recorder::*routine)()) {
    // Commands run straight from the event loop (hotkeys are queued to it, and nothing
    // waits inside a command), so they never run inside each other or inside a tick.
    return [this, routine] {
        tickWaiting_ = false;  // a held-back tick belongs to the state before this command
        if (routine == &recording::Recorder::stopRecording || canRecord()) {
            (recorder_.*routine)();
        }
    };
}

void Program::captureFrame() {
    // The first frame must not show our window while the window manager is still taking
    // it away (openbox animates that for up to ~170 ms): the tick runs once it has gone.
    if (window_.leavingScreen()) {
        tickWaiting_ = true;
        return;
    }
    tickWaiting_ = false;
    recorder_.captureFrame();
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
    b.captureFrame = [this] { captureFrame(); };
    b.onHotkey = [this](int first, int second) {
        tickWaiting_ = false;  // as for every command
        const hotkeys::HotkeyCommand c = hotkeys::commandFor(hotkeyIds_, first);
        if (c == hotkeys::HotkeyCommand::Stop || c == hotkeys::HotkeyCommand::None || canRecord()) {
            hotkeys::onHotkey(hotkeyIds_, recorder_, first, second);
        }
    };
    return b;
}

void Program::start(Bindings bindings) {
    window_.bind(std::move(bindings));
    window_.createAndShow();
    backends_.windowShown(window_);
}

void Program::offerDesktopActions() {
    desktopActions_.offer(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID));
}

void Program::finish() {
    dialogs_.shutDown();
    threads_.join();
}

}  // namespace quenlo::app
