// Program start and end.
#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/program.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"
#include "platform/qt/message_box.h"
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

// Qt starts threads of its own (its X event reader, its D-Bus connection, the file dialog's
// file watcher, up to one per core in its pool for image work) and, when a limit refuses one,
// goes on deaf to the X server or waits for ever on pool work that no thread runs. Whether
// that many more can run is tried first, so such a limit is told, not hung on.
int qtThreads() { return 3 + QThreadPool::globalInstance()->maxThreadCount(); }

std::error_code threadsRefused(int count) {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::vector<std::thread> held;
    std::error_code refused;
    for (int i = 0; i < count && !refused; ++i) {
        try {
            held.emplace_back([&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return done; });
            });
        } catch (const std::system_error& e) {
            refused = e.code();
        }
    }
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    for (std::thread& t : held) {
        t.join();
    }
    return refused;
}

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
    // The encoder runs on a thread of its own; a limit on threads (ulimit -u, a service's
    // TasksMax, a pids cgroup) can refuse it, or Qt's, before anything is shown.
    std::error_code refused;
    try {
        app::initAnimation(animation, [] { return gif::makeEncoder(); });
        refused = threadsRefused(qtThreads());
    } catch (const std::system_error& e) {
        refused = e.code();
    }
    if (refused) {
        std::fprintf(stderr, "quenlo: cannot start the threads it needs: %s\n",
                     refused.message().c_str());
        return 1;
    }

    AtProgramEnd atEnd(animation);
    platform::WorkerThreads threads;  // joined before the animation is released

    // Quenlo keeps nothing between runs, but Qt's file dialog stores its history and view in
    // the user's QtProject.conf: Qt's user settings go where no file can be made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quenlo"));
    QApplication::setApplicationVersion(QStringLiteral(QUENLO_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("quenlo.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));
    // Qt's own texts (the file dialog, its questions, the buttons) in the user's language;
    // installed before any widget exists, so every dialog is made with them.
    QTranslator qtTexts;
    qt::installQtTranslations(qtTexts, QLocale());
    qt::placeBoxesOnTheScreen(application);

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
