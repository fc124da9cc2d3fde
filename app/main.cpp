// Program start and end.
#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/program.h"
#include "app/session.h"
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

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::unique_ptr<app::Backends> backends =
        app::openSession([](const char* name) { return std::getenv(name); }, error);
    if (!backends) {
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

    app::Program program(*backends, animation, threads);
    // The name and the actions come first, before anything waits: an action that started the
    // program (a cold start by `gapplication action ... start`) is kept until the window is
    // made. A second start hands over to the first and ends, asking for no second cast.
    if (program.offerDesktopActions() == app::DesktopActions::Offer::TakenByAnother &&
        app::handOver(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID))) {
        std::fprintf(stderr, "quenlo: already running; its window was asked to come forward\n");
        return 0;
    }
    // A window destroyed by another client (xdotool windowclose, a window list) ends the run
    // as a close does: exec returns, and finish() lets a save that is being written complete.
    QObject::connect(&program.window(), &qt::TopLevelWindow::destroyedFromOutside, &application,
                     [] { QCoreApplication::exit(0); });
    // A signal ends the program as closing the window does; a broken X connection (xkill,
    // a server that dies: Qt then calls exit(1)) lets the saves already writing finish.
    const qt::SessionEnd sessionEnd([&program] { program.close(); },
                                    [&program] { program.finish(); });
    // The window is made once the session is ready: on Wayland once the user has answered
    // the desktop's permission dialog, with the event loop running meanwhile.
    backends->start([&program] { program.start(program.bindings()); });

    const int status = QApplication::exec();
    program.finish();
    backends->stop();
    return status;
}
