// Fakes of the platform interfaces for the recorder's tests. Every fake writes its
// calls into one shared log, so a test can check the order across services. The log,
// the encoder and the dialogs are locked, because save workers use them too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/encoder_service.h"
#include "platform/services.h"
#include "recording/recorder.h"

namespace quenlo::recording::fakes {

inline constexpr const char* CAPTION_CREATED = "Quenlo1.1";
inline constexpr platform::Colour DESIGN_COLOUR = 0xF0F0F0;  // the label as created

class CallLog {
  public:
    void add(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The calls so far, leaving the log empty.
    std::vector<std::string> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

inline std::string hex(platform::Colour colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", colour);
    return text;
}

inline platform::PictureData solidPicture(int width, int height, std::uint32_t pixel) {
    platform::PictureData picture = platform::PictureData::allocate(width, height);
    for (int i = 0; i < width * height; ++i) {
        picture.mutablePixels()[i] = pixel;
    }
    return picture;
}

class FakeWindow : public platform::Window {
  public:
    explicit FakeWindow(CallLog& log) : log_(log) {}
    void setCaption(std::string_view caption) override {
        caption_ = caption;
        log_.add("window.setCaption(" + caption_ + ")");
    }
    [[nodiscard]] std::string caption() const override { return caption_; }
    void setState(platform::WindowState state) override {
        state_ = state;
        log_.add(state == platform::WindowState::Minimised ? "window.setState(Minimised)"
                                                           : "window.setState(Normal)");
    }
    [[nodiscard]] platform::WindowState state() const override { return state_; }
    void afterCommandService() override { log_.add("window.afterCommandService"); }
    [[nodiscard]] std::uint64_t nativeHandle() const override { return 1; }

  private:
    CallLog& log_;
    std::string caption_ = CAPTION_CREATED;
    platform::WindowState state_ = platform::WindowState::Normal;
};

class FakeIndicator : public platform::Indicator {
  public:
    explicit FakeIndicator(CallLog& log) : log_(log) {}
    [[nodiscard]] platform::Colour backgroundColour() const override { return colour; }
    void setBackgroundColour(platform::Colour c) override {
        colour = c;
        log_.add("indicator.setBackgroundColour(" + hex(c) + ")");
    }
    [[nodiscard]] std::uint64_t nativeHandle() const override { return 2; }

    platform::Colour colour = DESIGN_COLOUR;

  private:
    CallLog& log_;
};

class FakeTimer : public platform::Timer {
  public:
    explicit FakeTimer(CallLog& log) : log_(log) {}
    void setPeriod(int milliseconds) override {
        periodMs = milliseconds;
        log_.add("timer.setPeriod(" + std::to_string(milliseconds) + ")");
    }
    [[nodiscard]] int period() const override { return periodMs; }

    int periodMs = 0;

  private:
    CallLog& log_;
};

// Shows the last picture drawn; takePicture() hands out `composed` when set, so a
// test can tell the canvas's picture from the screen's.
class FakeCanvas : public platform::Canvas {
  public:
    explicit FakeCanvas(CallLog& log) : log_(log) {}
    void setBackgroundMode(int) override {}
    void resize(int, int) override {}
    void setBackgroundPicture(const platform::PictureData&) override {}
    void drawPicture(const platform::PictureData& picture) override {
        drawn.push_back(picture);
        log_.add("canvas.drawPicture");
    }
    [[nodiscard]] platform::PictureData takePicture() const override {
        log_.add("canvas.takePicture");
        return composed;
    }

    std::vector<platform::PictureData> drawn;
    platform::PictureData composed;

  private:
    CallLog& log_;
};

class FakeScreen : public platform::Screen {
  public:
    explicit FakeScreen(CallLog& log) : log_(log) {}
    [[nodiscard]] int width() const override { return screenWidth; }
    [[nodiscard]] int height() const override { return screenHeight; }
    platform::PictureData snapshot() override {
        log_.add("screen.snapshot");
        return ended ? platform::PictureData{} : next;
    }
    [[nodiscard]] bool captureEnded() const override { return ended; }
    [[nodiscard]] std::vector<platform::Monitor> monitors() const override { return monitorList; }
    [[nodiscard]] bool permitted() const override { return allowed; }

    int screenWidth = 4;
    int screenHeight = 3;
    std::vector<platform::Monitor> monitorList;
    platform::PictureData next = solidPicture(4, 3, 0xFF102030);
    bool ended = false;   // the desktop ended the capture: no picture from now on
    bool allowed = true;  // the desktop let us record

  private:
    CallLog& log_;
};

// Keeps its frames under a lock; a save copies the frames present at the call, as the
// real encoder promises, and answers with `results[path]` for the paths listed there (a
// failure, or a success with notes).
class FakeEncoder : public platform::EncoderService {
  public:
    struct Saved {
        std::string path;
        std::size_t frames = 0;
    };
    // What each save was told to do with a file already there, failed saves too.
    std::vector<platform::Existing> modes() {
        const std::lock_guard lock(mutex_);
        return modes_;
    }

    explicit FakeEncoder(CallLog& log) : log_(log) {}

    bool initialise(std::uint16_t width, std::uint16_t height, std::string_view) override {
        const std::lock_guard lock(mutex_);
        frames_.clear();
        log_.add("encoder.initialise(" + std::to_string(width) + "x" + std::to_string(height) +
                 ")");
        return true;
    }
    void clearFrames() override {
        const std::lock_guard lock(mutex_);
        frames_.clear();
        log_.add("encoder.clearFrames");
    }
    void addFrame(std::uint16_t delayCs, platform::PictureData picture) override {
        const std::lock_guard lock(mutex_);
        frames_.push_back({delayCs, std::move(picture)});
        log_.add("encoder.addFrame(" + std::to_string(delayCs) + ")");
    }
    platform::SaveResult saveToFile(const std::string& path, platform::Existing existing) override {
        const std::lock_guard lock(mutex_);
        log_.add("encoder.saveToFile(" + path + ")");
        modes_.push_back(existing);
        const auto found = results.find(path);
        if (found != results.end() && !found->second.ok) {
            return found->second;
        }
        saved_.push_back({path, frames_.size()});
        return found != results.end() ? found->second : platform::SaveResult::success();
    }
    void setLossHandler(const LossHandler& handler) override {
        const std::lock_guard lock(handlerMutex_);
        handler_ = handler;
    }
    // As the encoder's thread would: tells the handler, if there is one.
    void lose(const platform::FrameLoss& loss) {
        const std::lock_guard lock(handlerMutex_);
        if (handler_) {
            handler_(loss);
        }
    }

    struct Frame {
        std::uint16_t delayCs = 0;
        platform::PictureData picture;
    };
    std::vector<Frame> frames() {
        const std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Saved> saved() {
        const std::lock_guard lock(mutex_);
        return saved_;
    }

    // Set before any save starts.
    std::map<std::string, platform::SaveResult> results;

  private:
    CallLog& log_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<Saved> saved_;
    std::vector<platform::Existing> modes_;
    std::mutex handlerMutex_;
    LossHandler handler_;
};

// Answers the n-th askSavePath() with answers[n] (cancel when there is none). A gated
// answer waits until the test releases it, so saves can be answered in any order. What
// each save then showed is kept per answer.
class FakeDialogs : public platform::SaveDialogs {
  public:
    struct Answer {
        std::optional<std::string> path;
        bool gated = false;
    };
    static constexpr const char* SAVED = "saved";

    explicit FakeDialogs(CallLog& log) : log_(log) {}

    void script(std::vector<Answer> answers) {
        const std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        shown_.assign(answers_.size(), {});
    }

    std::optional<std::string> askSavePath() override {
        std::unique_lock lock(mutex_);
        const std::size_t ticket = asked_++;
        byThread_[std::this_thread::get_id()] = ticket;
        log_.add("dialogs.askSavePath");
        if (ticket >= answers_.size()) {
            return std::nullopt;
        }
        changed_.notify_all();
        changed_.wait(lock, [&] { return !answers_[ticket].gated || releasedAll_; });
        return answers_[ticket].path;
    }
    void showSaved() override { showSavedFile({}); }
    void showSavedFile(const platform::SavedFile& saved) override {
        {
            const std::lock_guard lock(mutex_);
            savedFiles.push_back(saved);
        }
        show(SAVED, "dialogs.showSaved");
    }
    std::vector<platform::SavedFile> savedFiles;  // under mutex_ while saves run
    void showSaveFailed(const std::string& reason) override {
        show(reason, "dialogs.showSaveFailed");
    }
    void showWarning(const std::string& text) override { show(text, "dialogs.showWarning"); }
    void raiseSaveDialog() override { log_.add("dialogs.raiseSaveDialog"); }
    void saveEnded(platform::SaveEnd end) override {
        const std::lock_guard lock(mutex_);
        ends_.push_back(end);
    }
    std::vector<platform::SaveEnd> ends() {
        const std::lock_guard lock(mutex_);
        return ends_;
    }

    void release(std::size_t ticket) {
        const std::lock_guard lock(mutex_);
        answers_.at(ticket).gated = false;
        changed_.notify_all();
    }
    // Unblocks every worker, so a failing test still ends.
    void releaseAll() {
        const std::lock_guard lock(mutex_);
        releasedAll_ = true;
        changed_.notify_all();
    }
    void waitUntilAsked(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return asked_ >= count; });
    }
    void waitUntilShown(std::size_t ticket) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !shown_.at(ticket).empty(); });
    }
    // The messages the save answered by answers[ticket] showed: SAVED or a warning text.
    std::vector<std::string> shown(std::size_t ticket) {
        const std::lock_guard lock(mutex_);
        return shown_.at(ticket);
    }
    std::size_t asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<std::string> outside() {
        const std::lock_guard lock(mutex_);
        return outside_;
    }

  private:
    void show(const std::string& message, const char* call) {
        const std::lock_guard lock(mutex_);
        log_.add(call);
        // Shown outside a save (on the UI or the encoder's thread): kept under `outside`.
        const auto asker = byThread_.find(std::this_thread::get_id());
        if (asker == byThread_.end()) {
            outside_.push_back(message);
            return;
        }
        const std::size_t ticket = asker->second;
        if (ticket >= shown_.size()) {
            shown_.resize(ticket + 1);
        }
        shown_[ticket].push_back(message);
        changed_.notify_all();
    }

    CallLog& log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
    std::vector<std::vector<std::string>> shown_;
    std::vector<std::string> outside_;
    std::vector<platform::SaveEnd> ends_;
    std::map<std::thread::id, std::size_t> byThread_;
    std::size_t asked_ = 0;
    bool releasedAll_ = false;
};

// Time stands still until a test moves it on.
class FakeClock : public platform::Clock {
  public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return time; }
    void advance(std::chrono::milliseconds by) { time += by; }

    std::chrono::steady_clock::time_point time{std::chrono::hours(1)};
};

// Runs each routine on a real thread, or only keeps it when `run` is false; with `refuse`
// set, starts nothing and returns it, as a system out of threads does.
class FakeThreads : public platform::Threads {
  public:
    explicit FakeThreads(CallLog& log) : log_(log) {}
    std::error_code start(std::function<void()> routine) override {
        log_.add("threads.start");
        if (refuse) {
            return refuse;
        }
        if (run) {
            workers_.emplace_back(std::move(routine));
        } else {
            kept.push_back(std::move(routine));
        }
        return {};
    }
    void joinAll() {
        for (std::thread& worker : workers_) {
            if (worker.joinable()) {
                worker.join();
            }
        }
        workers_.clear();
    }

    bool run = true;
    std::error_code refuse;
    std::vector<std::function<void()>> kept;

  private:
    CallLog& log_;
    std::vector<std::thread> workers_;  // started from the test's thread only
};

// A recorder over fakes, with the animation set up as at start-up.
struct Rig {
    Rig() = default;
    ~Rig() {
        dialogs.releaseAll();
        threads.joinAll();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    CallLog log;
    FakeWindow window{log};
    FakeIndicator indicator{log};
    FakeTimer timer{log};
    FakeCanvas canvas{log};
    FakeScreen screen{log};
    FakeDialogs dialogs{log};
    FakeThreads threads{log};
    FakeClock clock;
    FakeEncoder* encoder = nullptr;
    // Bound before the recorder exists, as at start-up.
    Animation animation = [this] {
        Animation a;
        auto service = std::make_unique<FakeEncoder>(log);
        encoder = service.get();
        a.encoder.service = std::move(service);
        a.frame.setDelay(FRAME_DELAY_CS);
        return a;
    }();
    // Reducers for shaped recordings, when a test gives them (else the recorder's own).
    ReducerFactory reducers;
    Recorder recorder{{window, indicator, timer, canvas, screen, dialogs, threads, clock, nullptr,
                       [this](const ShapePlan& plan) -> std::unique_ptr<Reducer> {
                           return reducers ? reducers(plan) : std::make_unique<FrameShaper>(plan);
                       }},
                      animation};
};

}  // namespace quenlo::recording::fakes
