#include "app/command_line_run.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/desktop_actions.h"
#include "app/startup.h"
#include "platform/qt/period_timer.h"
#include "platform/qt/session_end.h"
#include "platform/refit/gif_rewriter.h"
#include "recording/save_target.h"

namespace quenlo::app {

namespace {

using namespace std::chrono_literals;

// stderr, where the run says everything but the saved path. On a terminal one status line is
// kept at the bottom and redrawn in place; a message first ends it, so neither overwrites the
// other. Not a terminal: messages only, one per line.
class Terminal {
  public:
    Terminal() : live_(::isatty(STDERR_FILENO) == 1) {}

    void say(const std::string& text) {
        const std::lock_guard lock(mutex_);
        endStatus();
        std::fprintf(stderr, "quenlo: %s\n", text.c_str());
    }
    void status(const std::string& text) {
        if (!live_) {
            return;
        }
        const std::lock_guard lock(mutex_);
        // Padded over the longer line before it.
        std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(text.size(), shown_)),
                     text.c_str());
        std::fflush(stderr);
        shown_ = text.size();
    }
    void endStatus() {
        if (shown_ > 0) {
            std::fputc('\n', stderr);
            shown_ = 0;
        }
    }
    void done() {
        const std::lock_guard lock(mutex_);
        endStatus();
    }

  private:
    const bool live_;
    std::mutex mutex_;
    std::size_t shown_ = 0;  // columns of the status line now on screen; 0: none
};

// The back ends' warnings, on stderr.
class TerminalHost final : public platform::Host {
  public:
    explicit TerminalHost(Terminal& terminal) : terminal_(terminal) {}
    void warn(const std::string& text, const std::string& detail) override {
        terminal_.say(detail.empty() ? text : text + "（" + detail + "）");
    }

  private:
    Terminal& terminal_;
};

// There is no window: its caption and state are kept only so the recorder reads back what it
// set, and nothing of the program is ever on the screen.
class NoWindow final : public platform::Window {
  public:
    void setCaption(std::string_view caption) override { caption_ = caption; }
    [[nodiscard]] std::string caption() const override { return caption_; }
    void setState(platform::WindowState state) override { state_ = state; }
    [[nodiscard]] platform::WindowState state() const override { return state_; }
    void afterCommandService() override {}
    [[nodiscard]] std::uint64_t nativeHandle() const override { return 0; }

  private:
    std::string caption_;
    platform::WindowState state_ = platform::WindowState::Normal;
};

class NoIndicator final : public platform::Indicator {
  public:
    [[nodiscard]] platform::Colour backgroundColour() const override { return colour_; }
    void setBackgroundColour(platform::Colour colour) override { colour_ = colour; }
    [[nodiscard]] std::uint64_t nativeHandle() const override { return 0; }

  private:
    platform::Colour colour_ = recording::COLOR_WHITE;
};

// The frame surface with no widget: the screen's size, holding the last picture drawn (a
// failed grab leaves the one before), as the window's canvas does.
class PictureCanvas final : public platform::Canvas {
  public:
    void setBackgroundMode(int /*code*/) override {}
    void resize(int width, int height) override {
        if (width == picture_.width() && height == picture_.height()) {
            return;
        }
        // The window's grey where nothing has been drawn yet.
        constexpr std::uint32_t kBackground = 0xFFEFEFEFU;
        platform::PictureData sized = platform::PictureData::allocate(width, height);
        for (int y = 0; y < sized.height(); ++y) {
            std::uint32_t* row = sized.mutablePixels() + static_cast<std::size_t>(y) * width;
            std::fill(row, row + width, kBackground);
        }
        picture_ = std::move(sized);
        if (!drawn_.empty()) {
            drawPicture(drawn_);
        }
    }
    void setBackgroundPicture(const platform::PictureData& picture) override {
        drawPicture(picture);
    }
    void drawPicture(const platform::PictureData& picture) override {
        if (picture.empty() || picture_.empty()) {
            return;
        }
        drawn_ = picture;
        if (picture.width() == picture_.width() && picture.height() == picture_.height()) {
            picture_ = picture;  // covers it all: shared, not copied
            return;
        }
        // Another size (the screen changed): the part that fits over what was there.
        platform::PictureData next =
            platform::PictureData::allocate(picture_.width(), picture_.height());
        const int width = std::min(picture.width(), picture_.width());
        for (int y = 0; y < picture_.height(); ++y) {
            std::uint32_t* row = next.mutablePixels() + static_cast<std::size_t>(y) * next.width();
            std::memcpy(row, picture_.row(y), static_cast<std::size_t>(picture_.width()) * 4U);
            if (y < picture.height()) {
                std::memcpy(row, picture.row(y), static_cast<std::size_t>(width) * 4U);
            }
        }
        picture_ = std::move(next);
    }
    [[nodiscard]] platform::PictureData takePicture() const override { return picture_; }

  private:
    platform::PictureData picture_;
    platform::PictureData drawn_;
};

// The save's words go to stderr; how it ended is kept for the exit status, and ends the run.
class TerminalSaves final : public platform::SaveDialogs {
  public:
    explicit TerminalSaves(Terminal& terminal) : terminal_(terminal) {}
    std::optional<std::string> askSavePath() override { return std::nullopt; }
    void showSaved() override {}
    // Kept for stdout: a fitted save says its scale and size after the path.
    void showSavedFile(const platform::SavedFile& saved) override {
        const std::lock_guard lock(mutex_);
        saved_ = saved;
    }
    [[nodiscard]] platform::SavedFile saved() const {
        const std::lock_guard lock(mutex_);
        return saved_;
    }
    void showSaveFailed(const std::string& reason) override { terminal_.say(reason); }
    void showWarning(const std::string& text) override { terminal_.say(text); }
    // On the status line: nothing when stderr is no terminal.
    void showSaveProgress(const std::string& text) override { terminal_.status(text); }
    void saveEnded(platform::SaveEnd end) override {
        end_ = static_cast<int>(end);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    [[nodiscard]] std::optional<platform::SaveEnd> end() const {
        const int value = end_.load();
        return value < 0 ? std::nullopt : std::optional(static_cast<platform::SaveEnd>(value));
    }

  private:
    Terminal& terminal_;
    std::atomic<int> end_{-1};  // a SaveEnd once the save has ended
    mutable std::mutex mutex_;
    platform::SavedFile saved_;
};

std::string clockText(std::chrono::milliseconds time) {
    const auto seconds = time.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

class CommandLineRecording {
  public:
    CommandLineRecording(Backends& backends, recording::Animation& animation,
                         platform::WorkerThreads& threads, recording::RecordingRequest request)
        : backends_(backends),
          animation_(animation),
          request_(std::move(request)),
          host_(terminal_),
          saves_(terminal_),
          timer_(nullptr),
          rewriter_(refit::makeGifRewriter()),
          recorder_(recording::Services{window_, indicator_, timer_, canvas_, backends_.screen(),
                                        saves_, threads, platform::steadyClock(), rewriter_.get()},
                    animation_),
          // "start" does nothing: this run records once, already; no window to raise.
          actions_({[] {}, [this] { stop(); }, [this] { togglePause(); }, nullptr, nullptr}) {
        recorder_.setRequest(request_);
        QObject::connect(&timer_, &qt::PeriodTimer::tick, &timer_, [this] { tick(); });
    }

    void exec() {
        // The `stop` action reaches this run while no window holds the program's name; with a
        // window running, its actions stay its own (its stop never ends this recording) and
        // this run has none.
        (void)actions_.offer(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID));
        const qt::SessionEnd signals([this] { stop(); }, [] {});
        backends_.start([this] { sessionReady(); });
        QCoreApplication::exec();
        terminal_.done();
    }

    // After the event loop: every save begun has ended (the threads were joined).
    int finish() {
        if (!began_) {
            return status_;
        }
        switch (saves_.end().value_or(platform::SaveEnd::Failed)) {
            case platform::SaveEnd::Saved:
                std::printf("%s\n", request_.savePath.c_str());
                if (request_.fitBytes) {
                    const platform::SavedFile saved = saves_.saved();
                    std::printf("scale=%d%% bytes=%llu\n", saved.scalePercent,
                                static_cast<unsigned long long>(saved.bytes));
                }
                return 0;
            case platform::SaveEnd::SavedWithLoss:  // told on stderr: the file lacks frames
            case platform::SaveEnd::Failed:
            case platform::SaveEnd::NothingToSave:
            case platform::SaveEnd::Cancelled:
                break;
        }
        return 1;
    }

  private:
    void sessionReady() {
        if (stopped_) {
            return;
        }
        if (backends_.readyToRecord(host_, [this](bool granted) { permissionAnswered(granted); })) {
            permissionAnswered(true);
        }
    }

    void permissionAnswered(bool granted) {
        if (stopped_) {
            return;
        }
        if (!granted) {
            // The back ends said why.
            fail({});
            return;
        }
        onWindowCreated(canvas_, backends_.screen(), animation_);
        // A monitor or region not on the screen: refused before anything is recorded.
        if (const std::string problem = recorder_.frameProblem(); !problem.empty()) {
            fail("没有录制：" + problem);
            return;
        }
        startAt_ = std::chrono::steady_clock::now() + request_.delay;
        if (request_.delay > 0ms) {
            countdown();
            return;
        }
        begin();
    }

    void countdown() {
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(startAt_ - std::chrono::steady_clock::now());
        if (left <= 0s) {
            begin();
            return;
        }
        terminal_.status(std::to_string(left.count()) + " 秒后开始录制……");
        // Woken on the second, and at the start itself.
        const auto next = std::min<std::chrono::steady_clock::duration>(
            startAt_ - std::chrono::steady_clock::now(), 1s);
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(next) + 1ms,
                           Qt::PreciseTimer, &timer_, [this] { countdown(); });
    }

    void begin() {
        if (stopped_) {
            return;
        }
        began_ = true;
        recordedBefore_ = 0ms;
        runningSince_ = std::chrono::steady_clock::now();
        recorder_.startRecording();
        showStatus();
    }

    void tick() {
        recorder_.captureFrame();
        showStatus();
        // Stopped on the tick that completes the duration, so it holds all its periods.
        constexpr auto kHalfPeriod = std::chrono::milliseconds(recording::CAPTURE_PERIOD_MS / 2);
        if (request_.duration && recorded() + kHalfPeriod >= *request_.duration) {
            stop();
        }
    }

    [[nodiscard]] std::chrono::milliseconds recorded() const {
        if (timer_.period() == 0) {
            return recordedBefore_;
        }
        return recordedBefore_ + std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - runningSince_);
    }

    void showStatus() {
        const std::uint64_t bytes =
            animation_.encoder.service ? animation_.encoder.service->bytesSoFar() : 0;
        char size[32];
        constexpr double kMB = 1024.0 * 1024.0;
        if (static_cast<double>(bytes) < kMB) {
            std::snprintf(size, sizeof size, "%llu KB",
                          static_cast<unsigned long long>((bytes + 1023) / 1024));
        } else {
            std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / kMB);
        }
        terminal_.status((timer_.period() == 0 ? "已暂停 " : "录制中 ") + clockText(recorded()) +
                         "  " + std::to_string(animation_.info.frameCount()) + " 帧  " + size);
    }

    // The desktop action "pause": the window's pause, for a run that has begun.
    void togglePause() {
        if (!began_ || stopped_) {
            return;
        }
        if (timer_.period() != 0) {
            recordedBefore_ = recorded();
        } else {
            runningSince_ = std::chrono::steady_clock::now();
        }
        recorder_.togglePause();
        showStatus();
    }

    void stop() {
        if (std::exchange(stopped_, true)) {
            return;
        }
        terminal_.done();
        if (!began_) {
            fail("录制开始前就被停止，没有写入文件。");
            return;
        }
        // The save runs on a worker; its end leaves the event loop.
        recorder_.stopRecording();
    }

    void fail(const std::string& text) {
        stopped_ = true;
        if (!text.empty()) {
            terminal_.say(text);
        }
        status_ = 1;
        QCoreApplication::quit();
    }

    Backends& backends_;
    recording::Animation& animation_;
    const recording::RecordingRequest request_;
    Terminal terminal_;
    TerminalHost host_;
    NoWindow window_;
    NoIndicator indicator_;
    PictureCanvas canvas_;
    TerminalSaves saves_;
    qt::PeriodTimer timer_;
    std::unique_ptr<platform::GifRewriter> rewriter_;  // for a save fitted under a size
    recording::Recorder recorder_;
    DesktopActions actions_;
    std::chrono::steady_clock::time_point startAt_;
    std::chrono::steady_clock::time_point runningSince_;
    std::chrono::milliseconds recordedBefore_{0};
    bool began_ = false;
    bool stopped_ = false;
    int status_ = 1;
};

}  // namespace

int recordFromCommandLine(Backends& backends, recording::Animation& animation,
                          platform::WorkerThreads& threads,
                          const recording::RecordingRequest& request) {
    // Nothing is recorded for a file that cannot be written, or that would be replaced.
    if (const std::string problem =
            recording::saveTargetProblem(request.savePath, request.overwrite);
        !problem.empty()) {
        std::fprintf(stderr, "quenlo: 没有录制：无法保存到“%s”：%s。\n", request.savePath.c_str(),
                     problem.c_str());
        return 1;
    }
    CommandLineRecording recording(backends, animation, threads, request);
    recording.exec();
    // Every save begun ends before its outcome is read.
    threads.join();
    return recording.finish();
}

}  // namespace quenlo::app
