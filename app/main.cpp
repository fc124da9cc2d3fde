// Program start and end.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/program.h"
#include "app/session.h"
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

    backends->start();
    app::Program program(*backends, animation, threads);
    program.start(program.bindings());

    const int status = QApplication::exec();
    program.finish();
    backends->stop();
    return status;
}
