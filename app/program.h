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
#include "platform/qt/message_box.h"
#include "platform/qt/save_dialogs.h"
#include "platform/worker_threads.h"
#include "recording/recorder.h"

namespace quenlo::app {

class Program {
  public:
    // Needs a QApplication. `backends`, `animation` and `threads` outlive the program.
    // `request`: what the window's recordings are asked as (the command line's size options).
    Program(Backends& backends, recording::Animation& animation, platform::WorkerThreads& threads,
            const recording::RecordingRequest& request = {});
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The event bindings of the main window.
    [[nodiscard]] Bindings bindings();
    // Once the back ends are ready: binds `bindings`, creates the window (raising its
    // creation notification) and maps it; then carries out a command that came meanwhile.
    void start(Bindings bindings);
    // At program end: frames being made smaller reach the encoder, open dialogs go away and
    // their workers see a cancel; a save that is still writing finishes, so its file is
    // complete, before anything it uses is freed.
    void finish();
    // Ends the run as closing the window does, also before the window exists.
    void close();
    // Offers the three commands as desktop actions on the session bus under the app id,
    // before anything waits, so an action that started the program finds it at once.
    [[nodiscard]] DesktopActions::Offer offerDesktopActions();

    [[nodiscard]] MainWindow& window() { return window_; }
    [[nodiscard]] recording::Recorder& recorder() { return recorder_; }

  private:
    // A command as the controls, hotkeys and desktop actions run it.
    std::function<void()> command(void (recording::Recorder::*routine)());
    // Carries out a command. Start and continue need pictures to record: without them the
    // back ends ask for permission, and the command waits for the answer (nothing waits
    // inside a command); a later command replaces it, so a stop meanwhile cancels it.
    void run(bool needsPictures, std::function<void()> carryOut);
    void permissionAnswered(bool granted);
    // The tick, held back while the window is still leaving the screen.
    void captureFrame();
    // Takes a tick held back while the window was leaving, if the recording still runs.
    void takeHeldTick();
    void raiseWindow();

    Backends& backends_;
    recording::Animation& animation_;
    platform::WorkerThreads& threads_;
    MainWindow window_;
    qt::QtSaveDialogs dialogs_;
    qt::WindowWarnings warnings_{window_};
    qt::XdgLinkOpener linkOpener_;
    std::unique_ptr<platform::GifRewriter> rewriter_;
    recording::Recorder recorder_;
    hotkeys::HotkeyIds hotkeyIds_;
    std::unique_ptr<platform::Hotkeys> hotkeyService_;
    DesktopActions desktopActions_;
    bool started_ = false;
    // A command waiting for the window to be made, or for the permission to record.
    struct Pending {
        bool needsPictures = false;
        std::function<void()> carryOut;
    };
    Pending pending_;
    bool tickWaiting_ = false;  // a tick came while the window was still on screen
};

}  // namespace quenlo::app
