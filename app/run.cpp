#include "app/run.h"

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

#include "app/command_line.h"
#include "app/command_line_run.h"
#include "app/program.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"
#include "platform/portal/restore_token.h"
#include "platform/qt/message_box.h"
#include "platform/qt/qt_translations.h"
#include "platform/qt/session_end.h"
#include "platform/worker_threads.h"
#include "recording/save_messages.h"

namespace quenlo::app {

namespace {

// Runs the routine registered for program end when main's scope closes.
class AtProgramEnd {
  public:
    explicit AtProgramEnd(recording::Animation& animation) : animation_(animation) {}
    ~AtProgramEnd() { releaseAnimation(animation_); }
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

// The window, as the program has always run.
int runWindow(int argc, char** argv, Backends& backends, recording::Animation& animation,
              platform::WorkerThreads& threads, const recording::RecordingRequest& request) {
    QApplication application(argc, argv);
    QApplication::setOrganizationDomain(QStringLiteral("quenlo.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));
    // Qt's own texts (the file dialog, its questions, the buttons) in the user's language;
    // installed before any widget exists, so every dialog is made with them.
    QTranslator qtTexts;
    qt::installQtTranslations(qtTexts, QLocale());
    qt::placeBoxesOnTheScreen(application);

    Program program(backends, animation, threads, request);
    // The name and the actions come first, before anything waits: an action that started the
    // program (a cold start by `gapplication action ... start`) is kept until the window is
    // made. A second start hands over to the first and ends, asking for no second cast.
    if (program.offerDesktopActions() == DesktopActions::Offer::TakenByAnother &&
        handOver(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID))) {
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
    backends.start([&program] {
        // A monitor or region not on the screen: refused before the window is made.
        if (const std::string problem = program.recorder().frameProblem(); !problem.empty()) {
            std::fprintf(stderr, "quenlo: %s\n", problem.c_str());
            QCoreApplication::exit(1);
            return;
        }
        program.start(program.bindings());
    });

    const int status = QApplication::exec();
    program.finish();
    backends.stop();
    return status;
}

// A recording with no window: no widget is made, so nothing of the program is on the screen.
int runRecording(int argc, char** argv, Backends& backends, recording::Animation& animation,
                 platform::WorkerThreads& threads, const recording::RecordingRequest& request) {
    std::unique_ptr<QCoreApplication> application;
    if (backends.picturesNeedGui()) {
        application = std::make_unique<QGuiApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    const int status = recordFromCommandLine(backends, animation, threads, request);
    backends.stop();
    return status;
}

}  // namespace

int run(int argc, char** argv, const TestBed& bed) {
    QCoreApplication::setApplicationName(QStringLiteral("quenlo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENLO_VERSION));
    // Read before anything needs a display: --help and a bad option work without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const CommandLine line = parseCommandLine(arguments);
    switch (line.run) {
        case CommandLine::Run::Help:
        case CommandLine::Run::Version:
            std::fputs(line.text.c_str(), stdout);
            return 0;
        case CommandLine::Run::Usage:
            std::fprintf(stderr, "%s\n", line.text.c_str());
            return USAGE_ERROR;
        case CommandLine::Run::Window:
        case CommandLine::Run::Record:
        case CommandLine::Run::ForgetPermission:
            break;
    }
    if (line.forgetPermission) {
        if (const std::error_code error = portal::forgetRestoreToken()) {
            std::fprintf(stderr, "quenlo: 无法删除记住的录屏许可“%s”：%s\n",
                         portal::restoreTokenPath().c_str(),
                         recording::causeText(error.value()).c_str());
            return 1;
        }
        if (line.run == CommandLine::Run::ForgetPermission) {
            return 0;
        }
    }
    const bool recordOnly = line.run == CommandLine::Run::Record;

    std::string error;
    std::unique_ptr<Backends> backends =
        openSession([](const char* name) { return std::getenv(name); }, line.session, error, bed);
    if (!backends) {
        if (recordOnly) {
            std::fprintf(stderr, "quenlo: 无法录制：没有可用的显示（%s）\n", error.c_str());
        } else {
            std::fprintf(stderr, "quenlo: %s\n", error.c_str());
        }
        return 1;
    }

    recording::Animation animation;
    // The encoder runs on a thread of its own; a limit on threads (ulimit -u, a service's
    // TasksMax, a pids cgroup) can refuse it, or Qt's, before anything is shown.
    std::error_code refused;
    try {
        initAnimation(animation, [] { return gif::makeEncoder(); });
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
    if (recordOnly) {
        return runRecording(argc, argv, *backends, animation, threads, line.request);
    }
    return runWindow(argc, argv, *backends, animation, threads, line.request);
}

}  // namespace quenlo::app
