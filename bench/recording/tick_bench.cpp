// Measures the capture tick on a real X server: the UI thread's time per tick,
// and how late each tick comes against its due time (start + k x period).
// Usage: tick_bench [TICKS [PERCENT]]   (default 100; 1200 is a 10-minute recording; frames
// reduced to PERCENT of the screen's size, as --scale asks)
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quenlo;
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 100;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 100;
    // The session's own back ends: X11's root window, or the ScreenCast portal on Wayland.
    std::string error;
    // The bench is a test bed: a Wayland session gets the restore token its script seeded.
    app::TestBed bed;
    bed.restoreToken = QString::fromLocal8Bit(qgetenv("QUENLO_TEST_RESTORE_TOKEN"));
    std::unique_ptr<app::Backends> backends =
        app::openSession([](const char* name) { return std::getenv(name); }, {}, error, bed);
    if (!backends) {
        std::fprintf(stderr, "tick_bench: %s\n", error.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    recording::Animation animation;
    app::initAnimation(animation, [] { return gif::makeEncoder(); });
    platform::WorkerThreads threads;
    app::Program program(*backends, animation, threads);

    using Clock = std::chrono::steady_clock;
    std::vector<double> busy;
    std::vector<double> late;
    Clock::time_point started;
    app::Bindings bindings = program.bindings();
    // The program's own tick, timed.
    bindings.captureFrame = [&, tick = bindings.captureFrame] {
        const Clock::time_point now = Clock::now();
        const auto due = started + std::chrono::milliseconds(recording::CAPTURE_PERIOD_MS) *
                                       static_cast<long>(late.size() + 1);
        late.push_back(std::chrono::duration<double, std::milli>(now - due).count());
        tick();
        busy.push_back(std::chrono::duration<double, std::milli>(Clock::now() - now).count());
        if (static_cast<int>(busy.size()) >= ticks) {
            program.window().timer()->setPeriod(0);
            QApplication::quit();
        }
    };
    backends->start([&] {
        program.start(std::move(bindings));
        if (scale != 100) {
            recording::RecordingRequest request;
            request.shape.scalePercent = scale;
            program.recorder().setRequest(request);
            if (const std::string problem = program.recorder().frameProblem(); !problem.empty()) {
                std::fprintf(stderr, "tick_bench: %s\n", problem.c_str());
            }
        }
        program.recorder().startRecording();
        started = Clock::now();  // the period was set as the command's last step
    });
    QApplication::exec();

    const std::size_t half = busy.size() / 2;
    const std::vector<double> firstHalf(busy.begin(), busy.begin() + static_cast<long>(half));
    const std::vector<double> secondHalf(busy.begin() + static_cast<long>(half), busy.end());
    std::printf(
        "ticks=%zu tick_ms_median=%.2f tick_ms_p95=%.2f tick_ms_worst=%.2f "
        "tick_ms_median_first_half=%.2f tick_ms_median_second_half=%.2f "
        "late_ms_median=%.2f late_ms_worst=%.2f last_tick_late_ms=%.2f\n",
        busy.size(), percentile(busy, 0.5), percentile(busy, 0.95), percentile(busy, 1.0),
        percentile(firstHalf, 0.5), percentile(secondHalf, 0.5), percentile(late, 0.5),
        percentile(late, 1.0), late.empty() ? 0.0 : late.back());
    program.finish();
    backends->stop();
    app::releaseAnimation(animation);
    return 0;
}
