// The recorder's commands, the capture tick and saving, over the platform
// interfaces only (no Qt), so they run with fakes in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/gif_rewriter.h"
#include "platform/services.h"
#include "recording/animation.h"
#include "recording/frame_shape.h"
#include "recording/recording_request.h"
#include "recording/shaping_worker.h"

namespace quenlo::recording {

inline constexpr int CAPTURE_PERIOD_MS = 500;
inline constexpr platform::Colour COLOR_WHITE = 0xFFFFFF;
inline constexpr platform::Colour COLOR_RED = 0x0000FF;
// Save dialogs one recording may have waiting at once: two stops in a row give two dialogs,
// each of which saves; a further stop (a repeating key, a flood of desktop actions) brings
// the last one to the front rather than opening dialog after dialog, each with a thread.
inline constexpr int MAX_SAVE_DIALOGS = 2;

struct Services {
    platform::Window& window;
    platform::Indicator& indicator;
    platform::Timer& timer;
    platform::Canvas& canvas;
    platform::Screen& screen;
    platform::SaveDialogs& dialogs;
    platform::Threads& threads;
    platform::Clock& clock = platform::steadyClock();
    // Writes a recording again smaller, for saves that fit under a size; null: none can.
    platform::GifRewriter* rewriter = nullptr;
    // Makes the reducer of a recording whose frames are not the whole screen; null: FrameShaper.
    ReducerFactory makeReducer = nullptr;
};

// The program-wide animation objects, created once at start-up. Save workers read
// `encoder.service`, so it is bound before the first command and never reassigned
// while a save may run; `info` and `frame` belong to the UI thread alone.
struct Animation {
    AnimationEncoder encoder;
    AnimationInfo info;
    FrameInfo frame;
};

// Commands and ticks run on the UI thread. A save runs on a worker of its own and
// touches only the encoder handle and the dialogs, so the Recorder and the Animation
// must outlive every save begun.
class Recorder {
  public:
    // Hears from the encoder bound in `animation` when a recording starts to lose frames.
    Recorder(Services services, Animation& animation);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // What every recording is asked to be, whichever way in starts it (the buttons, the
    // hotkeys, the desktop actions, the command line): its frames' shape, the size to fit, and
    // where to save. Set before the first command; the UI thread and saves read it. With a
    // save path, a save asks no dialog: it writes there, and keeps a file that is there unless
    // the request says to overwrite it. Without a call, a recording is the whole screen at its
    // own size.
    void setRequest(const RecordingRequest& request);
    [[nodiscard]] const RecordingRequest& request() const { return request_; }
    // Why the request cannot be recorded on the screen as it is now (in Chinese: a monitor
    // that is not there, a region not on the screen); empty when it can. A start with such a
    // request shows this and does not start.
    [[nodiscard]] std::string frameProblem() const;

    void startRecording();
    void stopRecording();
    void togglePause();
    void captureFrame();
    void beginSave();
    // Ticks of one recording, and those whose snapshot had a picture: read by its saves.
    struct Grabs {
        std::atomic<std::size_t> ticks{0};
        std::atomic<std::size_t> captured{0};
        // Ticks that found the capture ended by the desktop: each frame only repeats the last
        // picture. `endedAfter`, the frames before the first of them, is set before it counts.
        std::atomic<std::size_t> endedTicks{0};
        std::atomic<std::size_t> endedAfter{0};
        // Capture periods the frames cover, and those of them without a picture of their own
        // on time (repeating the one before, or taken half a period or more late) because
        // their tick came late or never; `stuttered` once lateness went on
        // (a share of the last seconds, not one stall), so its saves tell it.
        std::atomic<std::size_t> periods{0};
        std::atomic<std::size_t> latePeriods{0};
        std::atomic<bool> stuttered{false};
        // Pictures left out because their reduction fell behind (their time shown by the
        // picture before), as the encoder merges the frames it cannot keep up with.
        std::atomic<std::size_t> merged{0};
    };
    // What a save writes: the recording current when the save began, held (null: whatever
    // is current when it writes) with its grab counts, so a start while its dialog is open
    // does not swap in the new recording.
    struct SaveSource {
        // Once every frame added before the save began has reached the encoder (invalid: the
        // current recording).
        HeldFrames frames;
        // The size to fit the file under, as the recording was asked.
        std::optional<std::uint64_t> fitBytes;
        std::shared_ptr<const Grabs> grabs;
        // The recording's dialogs still waiting for an answer, this one's included.
        std::shared_ptr<std::atomic<int>> waiting;
        bool permitted = true;  // the screen's, when the save began
    };
    // The body of a save worker.
    void saveAnimation(const SaveSource& source);
    // Waits until every frame added so far has reached the encoder, reduced.
    void finishFrames() { shaping_.finish(); }

  private:
    // Sets the timer running and starts a span of wall time that the frames must cover.
    void runTimer();
    // Appends frames that repeat the picture before them, `periods` capture periods in all.
    void addRepeats(std::size_t periods);
    // Before a stop or a pause: repeats the picture before for the ticks due that never came.
    void coverMissedTicks();
    // Adds `picture` shown for `periods` capture periods.
    void addShown(const platform::PictureData& picture, std::size_t periods);
    // Counts the periods a tick covers, `missed` of them late (and its own too when it is
    // `delayed`, half a period or more after its time); says once a recording on
    // stderr (and its saves say) when ticks keep coming late, e.g. over a slow link or from a
    // program that stalls the desktop again and again.
    void noteLateness(std::size_t missed, bool delayed, std::chrono::steady_clock::duration grab);
    // Sets the encoder up for a new recording at the frames' size; false (and the user told)
    // when the requested part is no longer on the screen.
    bool beginFrames();

    bool requested_ = false;  // a request was set: frames follow its plan
    // The current recording's pictures are shaped on the way to the encoder.
    bool shaped_ = false;
    // What the recording's saves fit the file under, fixed at its start.
    std::optional<std::uint64_t> fitBytes_;

    // Tells the dialogs how the save ended, after what they were shown.
    void ended(platform::SaveEnd end) { services_.dialogs.saveEnded(end); }

    Services services_;
    Animation& animation_;
    RecordingRequest request_;
    // The current recording's counts; replaced, never reset, by a start (UI thread only).
    std::shared_ptr<Grabs> grabs_ = std::make_shared<Grabs>();
    // Since the timer last started (a start or a continue; a pause leaves its time out): when,
    // and how many capture periods the frames added since cover.
    std::chrono::steady_clock::time_point spanStart_{};
    std::size_t spanPeriods_ = 0;
    // The late ticks of the current recording's last periods: at which period each ended,
    // and how many periods before that had no picture of their own on time.
    struct LateTick {
        std::size_t endedAt = 0;
        std::size_t late = 0;
    };
    std::deque<LateTick> lateTicks_;
    // Its save dialogs waiting for an answer; replaced with it.
    std::shared_ptr<std::atomic<int>> waitingDialogs_ = std::make_shared<std::atomic<int>>(0);
    // Every encoder call but the saves' goes through it; last, so it hands on what waits
    // while everything it calls still exists.
    ShapingWorker shaping_{animation_.encoder};
};

}  // namespace quenlo::recording
