// Program start and end.
#include <QApplication>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"
#include "platform/qt/qt_translations.h"
#include "platform/qt/session_end.h"
#include "platform/worker_threads.h"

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
    // Qt's own texts (the file dialog, its questions, the buttons) in the user's language;
    // installed before any widget exists, so every dialog is made with them.
    QTranslator qtTexts;
    qt::installQtTranslations(qtTexts, QLocale());

    app::Program program(std::move(connection), animation, threads);
    // A window destroyed by another client (xdotool windowclose, a window list) ends the run
    // as a close does: exec returns, and finish() lets a save that is being written complete.
    QObject::connect(&program.window(), &qt::TopLevelWindow::destroyedFromOutside, &application,
                     [] { QCoreApplication::exit(0); });
    // A signal ends the program as closing the window does; a broken X connection (xkill,
    // a server that dies: Qt then calls exit(1)) lets the saves already writing finish.
    const qt::SessionEnd sessionEnd([&program] { program.window().close(); },
                                    [&program] { program.finish(); });
    program.start(program.bindings());
    program.offerDesktopActions();

    const int status = QApplication::exec();
    program.finish();
    return status;
}
