#include "app/run.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>
#include <algorithm>
#include <chrono>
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
// file watcher, its pool for image work) and, when a limit refuses one, goes on deaf to the
// X server. Whether that many more can run is tried first, so such a limit is told, not hung
// on.
constexpr int QT_OWN_THREADS = 3;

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

// Qt's pool for image work (up to one thread per core) starts a thread when work comes and
// lets it go after 30 s idle. A thread it cannot start then (a limit on threads or on address
// space, reached as the recording goes on) leaves the work queued and its caller, a picture's
// conversion on the UI thread, waiting for ever: the window is dead. So every thread of the
// pool is started now, while a refusal can be told, and kept for the whole run.
std::error_code poolRefused(QThreadPool& pool) {
    pool.setExpiryTimeout(-1);
    const int count = pool.maxThreadCount();
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    bool done = false;
    for (int i = 0; i < count; ++i) {
        // Each task waits until all have started, so each has a thread of its own; a thread
        // that could not start never runs its task.
        pool.start([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return done; });
            ++ended;
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    const bool all =
        changed.wait_for(lock, std::chrono::seconds(3), [&] { return started == count; });
    done = true;
    changed.notify_all();
    // Not waitForDone(), which ends the pool's threads.
    changed.wait(lock, [&] { return ended == started; });
    return all ? std::error_code()
               : std::make_error_code(std::errc::resource_unavailable_try_again);
}

// Under an address-space limit: the room Qt needs to start and show a message, beyond what
// the program takes before it; and, once Qt is up, the room a recording takes, of which most
// goes with the screen's size (its pictures on their way, the encoder's frames). Measured on
// X11: 98 MB at 1920x1080, 222 MB at 3840x2160, the save dialog and a save's thread included.
constexpr std::size_t QT_ROOM = std::size_t{64} << 20;
constexpr std::size_t RECORDING_ROOM = std::size_t{64} << 20;
constexpr std::size_t RECORDING_ROOM_PER_PIXEL = 22;

// A recording of the whole desktop as Qt sees it, in device pixels.
std::size_t recordingRoom() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return RECORDING_ROOM;
    }
    const QSize size = screen->virtualSize() * screen->devicePixelRatio();
    return RECORDING_ROOM + RECORDING_ROOM_PER_PIXEL * static_cast<std::size_t>(size.width()) *
                                static_cast<std::size_t>(size.height());
}

// The window, as the program has always run.
int runWindow(int argc, char** argv, Backends& backends, recording::Animation& animation,
              platform::WorkerThreads& threads, const recording::RecordingRequest& request,
              std::size_t addressLimit) {
    QApplication application(argc, argv);
    QApplication::setOrganizationDomain(QStringLiteral("quenlo.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));
    // Qt's own texts (the file dialog, its questions, the buttons) in the user's language;
    // installed before any widget exists, so every dialog is made with them.
    QTranslator qtTexts;
    qt::installQtTranslations(qtTexts, QLocale());
    qt::placeBoxesOnTheScreen(application);
    // Short of the room a recording of this screen takes, its first frames or its save would
    // fail: the user is told so now, in a box, and the program ends.
    if (std::size_t used = 0;
        addressLimit != 0 && !platform::addressSpaceLeft(recordingRoom(), used)) {
        const std::size_t needed = (used + recordingRoom()) >> 20;
        std::fprintf(stderr,
                     "quenlo: the address-space limit (ulimit -v) of %zu MB is too low to record "
                     "this screen: about %zu MB are needed\n",
                     addressLimit >> 20, needed);
        QMessageBox* box = qt::newMessageBox(
            QMessageBox::Critical, QString(),
            QString::fromUtf8("无法录制：本程序可用的内存地址空间被限制为%1 MB，录制此屏幕约需%2 "
                              "MB。请提高该限制后重新启动。")
                .arg(addressLimit >> 20)
                .arg(needed),
            nullptr);
        QObject::connect(box, &QDialog::finished, &application, [] { QCoreApplication::exit(1); });
        box->show();
        return QApplication::exec();
    }

    Program program(backends, animation, threads, request);
    // The name and the actions come first, before anything waits: an action that started the
    // program (a cold start by `gapplication action ... start`) is kept until the window is
    // made. A second start hands over to the first and ends, asking for no second cast.
    if (program.offerDesktopActions() == DesktopActions::Offer::TakenByAnother &&
        handOver(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID))) {
        std::fprintf(stderr, "quenlo: already running; its window was asked to come forward\n");
        return 0;
    }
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
                 platform::WorkerThreads& threads, const recording::RecordingRequest& request,
                 std::size_t addressLimit) {
    std::unique_ptr<QCoreApplication> application;
    if (backends.picturesNeedGui()) {
        application = std::make_unique<QGuiApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral(QUENLO_APP_ID));
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    if (std::size_t used = 0;
        addressLimit != 0 && !platform::addressSpaceLeft(recordingRoom(), used)) {
        std::fprintf(stderr,
                     "quenlo: 无法录制：本程序可用的内存地址空间被限制为%zu MB（ulimit -v），"
                     "录制约需%zu MB\n",
                     addressLimit >> 20, (used + recordingRoom()) >> 20);
        backends.stop();
        return 1;
    }
    const int status = recordFromCommandLine(backends, animation, threads, request);
    backends.stop();
    return status;
}

}  // namespace

int run(int argc, char** argv, const TestBed& bed) {
    const std::size_t addressLimit = platform::fitToAddressSpaceLimit();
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
        QThreadPool& pool = *QThreadPool::globalInstance();
        if (addressLimit != 0) {
            // Each of its threads holds a stack (8 MB as a rule) of the limit for good.
            pool.setMaxThreadCount(std::min(pool.maxThreadCount(), 4));
        }
        // Tried with threads of our own first: a pool thread that cannot start is only
        // noticed by its silence, and Qt warns of it.
        refused = threadsRefused(QT_OWN_THREADS + pool.maxThreadCount());
        if (!refused) {
            refused = poolRefused(pool);
        }
    } catch (const std::system_error& e) {
        refused = e.code();
    }
    if (refused) {
        std::fprintf(stderr, "quenlo: cannot start the threads it needs: %s%s\n",
                     refused.message().c_str(),
                     addressLimit != 0 ? " (under an address-space limit, ulimit -v)" : "");
        return 1;
    }
    // Short of room, Qt fails half-way, in ways that crash or leave a dead window: told now.
    if (std::size_t used = 0; addressLimit != 0 && !platform::addressSpaceLeft(QT_ROOM, used)) {
        std::fprintf(stderr,
                     "quenlo: the address-space limit (ulimit -v) of %zu MB is too low: the "
                     "program takes %zu MB before it shows anything, and %zu MB more to start\n",
                     addressLimit >> 20, used >> 20, QT_ROOM >> 20);
        return 1;
    }

    AtProgramEnd atEnd(animation);
    platform::WorkerThreads threads;  // joined before the animation is released

    // Quenlo keeps nothing between runs, but Qt's file dialog stores its history and view in
    // the user's QtProject.conf: Qt's user settings go where no file can be made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    if (recordOnly) {
        return runRecording(argc, argv, *backends, animation, threads, line.request, addressLimit);
    }
    return runWindow(argc, argv, *backends, animation, threads, line.request, addressLimit);
}

}  // namespace quenlo::app
