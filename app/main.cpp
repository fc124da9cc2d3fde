// Program start and end.
#include <QApplication>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "app/startup.h"
#include "hotkeys/hotkeys.h"
#include "platform/gif/encoder.h"
#include "platform/qt/hotkeys/x11_hotkeys.h"
#include "platform/qt/link_opener.h"
#include "platform/qt/save_dialogs.h"
#include "platform/worker_threads.h"
#include "platform/x11/xcb_screen.h"
#include "recording/recorder.h"

namespace {

using namespace quenlo;

// Runs the routine registered for program end when main's scope closes.
class AtProgramEnd {
  public:
    explicit AtProgramEnd(recording::Animation& animation) : animation_(animation) {}
    ~AtProgramEnd() { app::releaseAnimation(animation_); }
    AtProgramEnd(const AtProgramEnd&) = delete;
    AtProgramEnd& operator=(const AtProgramEnd&) = delete;

  private:
    recording::Animation& animation_;
};

bool onWayland() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (session != nullptr && std::string(session) == "wayland") ||
           (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    // The snapshot and the hotkeys are X11's: on Wayland, run through XWayland.
    if (onWayland()) {
        std::fputs(
            "quenlo: this is a Wayland session; running through XWayland, so only what "
            "XWayland shows (windows of X11 programs) can be recorded\n",
            stderr);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::string error;
    x11::XcbConnection connection = x11::connectToDisplay(nullptr, error);
    if (!connection) {
        std::fprintf(stderr, "quenlo: %s\n", error.c_str());
        return 1;
    }

    recording::Animation animation;
    app::initAnimation(animation, [] { return gif::makeEncoder(); });

    AtProgramEnd atEnd(animation);
    platform::WorkerThreads threads;  // joined before the animation is released

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quenlo"));
    QApplication::setApplicationVersion(QStringLiteral(QUENLO_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("quenlo.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));

    x11::XcbScreen screen(std::move(connection));
    app::MainWindow window;
    qt::QtSaveDialogs dialogs(&window, window.fileDialog());
    qt::XdgLinkOpener linkOpener;
    recording::Recorder recorder(recording::Services{window, *window.indicator(), *window.timer(),
                                                     *window.canvas(), screen, dialogs, threads},
                                 animation);
    hotkeys::HotkeyIds hotkeyIds;
    // Presses arrive on the UI thread as the indicator's feedback notification.
    qt::X11Hotkeys hotkeyService(
        [&window](std::uint64_t /*label*/, std::int32_t first, std::int32_t second) {
            window.indicator()->raiseFeedback(first, second);
        });

    // Commands never run inside each other: one that arrives while another runs is
    // run after it. A tick that comes meanwhile is dropped, since every command that
    // keeps the timer running sets its period again.
    bool inCommand = false;
    std::function<void(const std::function<void()>&)> runCommand;
    runCommand = [&inCommand, &window, &runCommand](const std::function<void()>& routine) {
        if (inCommand) {
            QMetaObject::invokeMethod(
                &window, [&runCommand, routine] { runCommand(routine); }, Qt::QueuedConnection);
            return;
        }
        inCommand = true;
        routine();
        inCommand = false;
    };
    const auto command = [&runCommand, &recorder](void (recording::Recorder::*routine)()) {
        return [&runCommand, &recorder, routine] {
            runCommand([&recorder, routine] { (recorder.*routine)(); });
        };
    };

    app::Bindings bindings;
    bindings.created = [&] {
        app::onWindowCreated(*window.canvas(), screen, animation);
        hotkeys::registerHotkeys(hotkeyService, window, *window.indicator(), hotkeyIds);
        // Without F3 and without a window manager, the window is the only way to stop.
        window.setMustStayVisible(hotkeyIds.hotkeyStop == 0);
    };
    bindings.startRecording = command(&recording::Recorder::startRecording);
    bindings.stopRecording = command(&recording::Recorder::stopRecording);
    bindings.togglePause = command(&recording::Recorder::togglePause);
    bindings.beginSave = [&recorder] { recorder.beginSave(); };
    bindings.openContactLink = [&linkOpener] { linkOpener.open(QUENLO_CONTACT_URL); };
    bindings.captureFrame = [&] {
        if (!inCommand) {
            recorder.captureFrame();
        }
    };
    bindings.onHotkey = [&](int first, int second) {
        runCommand([&, first, second] { hotkeys::onHotkey(hotkeyIds, recorder, first, second); });
    };
    window.bind(std::move(bindings));
    window.createAndShow();

    const int status = QApplication::exec();
    // Open dialogs go away and their workers see a cancel; a save that is still
    // writing finishes, so its file is complete, before anything it uses is freed.
    dialogs.shutDown();
    threads.join();
    return status;
}
