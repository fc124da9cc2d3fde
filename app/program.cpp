#include "app/program.h"

#include <QDBusConnection>
#include <QObject>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/startup.h"
#include "platform/portal/global_shortcuts.h"

namespace quenlo::app {
namespace {

using Delivery = std::function<void(std::uint64_t, std::int32_t, std::int32_t)>;

// --- Session choice of the hotkeys (to be merged with the other back ends' choice) ---
// On Wayland no program may grab keys: the desktop's GlobalShortcuts portal binds them.
std::unique_ptr<platform::Hotkeys> makeHotkeys(Delivery deliver) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool onWayland = (session != nullptr && std::string(session) == "wayland") ||
                           (wayland != nullptr && *wayland != '\0');
    if (onWayland) {
        return std::make_unique<portal::GlobalShortcuts>(
            QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID),
            std::vector<portal::GlobalShortcuts::Name>{{hotkeys::KEY_F2, "start", "开始录制"},
                                                       {hotkeys::KEY_F3, "stop", "停止录制"},
                                                       {hotkeys::KEY_F4, "pause", "暂停/继续录制"}},
            std::move(deliver));
    }
    return std::make_unique<qt::X11Hotkeys>(std::move(deliver));
}

}  // namespace

Program::Program(x11::XcbConnection connection, recording::Animation& animation,
                 platform::WorkerThreads& threads)
    : animation_(animation),
      threads_(threads),
      screen_(std::move(connection)),
      dialogs_(&window_, window_.fileDialog()),
      recorder_(recording::Services{window_, *window_.indicator(), *window_.timer(),
                                    *window_.canvas(), screen_, dialogs_, threads_},
                animation_),
      // Presses arrive on the UI thread as the indicator's feedback notification.
      hotkeyService_(
          makeHotkeys([this](std::uint64_t /*label*/, std::int32_t first, std::int32_t second) {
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

std::function<void()> Program::command(void (recording::Recorder::*routine)()) {
    // Commands run straight from the event loop (hotkeys are queued to it, and nothing
    // waits inside a command), so they never run inside each other or inside a tick.
    return [this, routine] {
        tickWaiting_ = false;  // a held-back tick belongs to the state before this command
        (recorder_.*routine)();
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
        onWindowCreated(*window_.canvas(), screen_, animation_);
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
        hotkeys::onHotkey(hotkeyIds_, recorder_, first, second);
    };
    return b;
}

void Program::start(Bindings bindings) {
    window_.bind(std::move(bindings));
    window_.createAndShow();
}

void Program::offerDesktopActions() {
    desktopActions_.offer(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID));
}

void Program::finish() {
    dialogs_.shutDown();
    threads_.join();
}

}  // namespace quenlo::app
