// The running program: the platform services of the session's back ends and Qt, the main
// window and the recorder, with every notification bound to its routine. main runs it; the
// tick benchmark measures it.
#pragma once

#include <functional>
#include <memory>

#include "app/desktop_actions.h"
#include "app/main_window.h"
#include "app/session.h"
#include "hotkeys/hotkeys.h"
#include "platform/qt/link_opener.h"
#include "platform/qt/save_dialogs.h"
#include "platform/worker_threads.h"
#include "recording/recorder.h"

namespace quenlo::app {

class Program {
  public:
    // Needs a QApplication and started back ends. `backends`, `animation` and `threads`
    // outlive the program.
    Program(Backends& backends, recording::Animation& animation, platform::WorkerThreads& threads);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The event bindings of the main window.
    [[nodiscard]] Bindings bindings();
    // Binds `bindings`, creates the window (raising its creation notification) and maps it.
    void start(Bindings bindings);
    // At program end: open dialogs go away and their workers see a cancel; a save that is
    // still writing finishes, so its file is complete, before anything it uses is freed.
    void finish();
    // Offers the three commands as desktop actions on the session bus under the app id.
    // After start(), so a call finds the window made, and before the event loop runs, so
    // the global shortcuts, bound from it, see whether this instance holds the name.
    void offerDesktopActions();

    [[nodiscard]] MainWindow& window() { return window_; }
    [[nodiscard]] recording::Recorder& recorder() { return recorder_; }

  private:
    // A command as the controls and hotkeys run it.
    std::function<void()> command(void (recording::Recorder::*routine)());
    // The tick, held back while the window is still leaving the screen.
    void captureFrame();
    // Start, and continue from a pause, need pictures to record: without them nothing starts,
    // so no empty recording is ever saved as a success.
    bool canRecord();

    Backends& backends_;
    recording::Animation& animation_;
    platform::WorkerThreads& threads_;
    MainWindow window_;
    qt::QtSaveDialogs dialogs_;
    qt::XdgLinkOpener linkOpener_;
    recording::Recorder recorder_;
    hotkeys::HotkeyIds hotkeyIds_;
    std::unique_ptr<platform::Hotkeys> hotkeyService_;
    DesktopActions desktopActions_;
    bool tickWaiting_ = false;  // a tick came while the window was still on screen
};

}  // namespace quenlo::app
