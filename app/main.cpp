// Program start and end.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"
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

    app::Program program(std::move(connection), animation, threads);
    program.start(program.bindings());
    program.offerDesktopActions();

    const int status = QApplication::exec();
    program.finish();
    return status;
}
