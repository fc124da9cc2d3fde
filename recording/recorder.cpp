#include "recording/recorder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "recording/fit_search.h"
#include "recording/save_messages.h"
#include "recording/save_target.h"

namespace quenlo::recording {

namespace {
constexpr const char* CAPTION_RECORDING = "Quenlo1.1（录制中...）";
constexpr const char* CAPTION_PAUSED = "Quenlo1.1（已暂停）";
constexpr const char* CAPTION_STOPPED = "Quenlo1.1（已停止）";

std::optional<CaptureEnd> captureEnd(const Recorder::SaveSource& source) {
    if (!source.grabs) {
        return std::nullopt;
    }
    // Counted after `endedAfter` was set, so read first.
    const std::size_t repeated = source.grabs->endedTicks;
    if (repeated == 0) {
        return std::nullopt;
    }
    return CaptureEnd{source.grabs->endedAfter, repeated};
}
std::optional<Stutter> stutter(const Recorder::SaveSource& source) {
    if (!source.grabs || !source.grabs->stuttered) {
        return std::nullopt;
    }
    return Stutter{source.grabs->latePeriods, source.grabs->periods};
}
}  // namespace

Recorder::Recorder(Services services, Animation& animation)
    : services_(std::move(services)), animation_(animation), spanStart_(services_.clock.now()) {
    if (animation_.encoder.service) {
        // On the encoder's thread; the dialogs only queue the warning.
        animation_.encoder.service->setLossHandler([this](const platform::FrameLoss& loss) {
            services_.dialogs.showWarning(framesLostMessage(loss));
        });
    }
}

Recorder::~Recorder() {
    if (animation_.encoder.service) {
        animation_.encoder.service->setLossHandler({});
    }
}

void Recorder::setRequest(const RecordingRequest& request) {
    request_ = request;
    requested_ = true;
}

std::string Recorder::frameProblem() const {
    std::string problem;
    (void)planShape(request_.shape, services_.screen.width(), services_.screen.height(),
                    services_.screen.monitors(), problem);
    return problem;
}

bool Recorder::beginFrames() {
    std::optional<ShapePlan> plan;
    if (requested_) {
        const int screenWidth = services_.screen.width();
        const int screenHeight = services_.screen.height();
        std::string problem;
        plan = planShape(request_.shape, screenWidth, screenHeight, services_.screen.monitors(),
                         problem);
        if (!plan) {
            services_.dialogs.showWarning(problem);
            return false;
        }
        fitBytes_ = request_.fitBytes;
        if (plan->whole(screenWidth, screenHeight)) {
            plan.reset();
        }
    }
    if (plan) {
        // The encoder's picture is the frames' size; the records keep the window's screen.
        AnimationInfo shaped = animation_.info;
        shaped.setWidth(static_cast<std::uint16_t>(std::min(plan->width, 0xFFFF)));
        shaped.setHeight(static_cast<std::uint16_t>(std::min(plan->height, 0xFFFF)));
        shaping_.initialise(shaped);
        shaping_.shapeWith(services_.makeReducer ? services_.makeReducer(*plan)
                                                 : std::make_unique<FrameShaper>(*plan));
        shaped_ = true;
        return true;
    }
    if (shaped_ && animation_.info.width() > 0 && animation_.info.height() > 0) {
        // Back to whole frames after shaped ones: the encoder's picture is the screen again.
        shaping_.initialise(animation_.info);
    } else {
        shaping_.clearFrames();
    }
    shaping_.shapeWith(nullptr);
    shaped_ = false;
    return true;
}

void Recorder::startRecording() {
    if (!beginFrames()) {
        return;
    }
    grabs_ = std::make_shared<Grabs>();
    lateTicks_.clear();
    waitingDialogs_ = std::make_shared<std::atomic<int>>(0);
    animation_.info.setFrameCount(0);
    services_.window.setState(platform::WindowState::Minimised);
    services_.window.setCaption(CAPTION_RECORDING);
    services_.window.afterCommandService();
    // Also when already running: setting the period again restarts the tick's phase.
    runTimer();
}

void Recorder::runTimer() {
    services_.timer.setPeriod(CAPTURE_PERIOD_MS);
    spanStart_ = services_.clock.now();
    spanPeriods_ = 0;
}

void Recorder::coverMissedTicks() {
    // Ticks that were due before a stop or a pause and never came (the UI thread starved by
    // another client's flood, or a stall that has not ended in a tick yet) stand for their
    // periods too: the picture before is shown that much longer, as a late tick shows it.
    if (services_.timer.period() == 0 || animation_.info.frameCount() == 0) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.now() - spanStart_)
            .count();
    const auto due =
        static_cast<std::size_t>(std::max<std::int64_t>(0, elapsed) / CAPTURE_PERIOD_MS);
    if (due > spanPeriods_) {
        const std::size_t missed = due - spanPeriods_;
        addRepeats(missed);
        spanPeriods_ = due;
        grabs_->periods += missed;
        grabs_->latePeriods += missed;
    }
}

void Recorder::stopRecording() {
    coverMissedTicks();
    services_.timer.setPeriod(0);
    services_.indicator.setBackgroundColour(COLOR_WHITE);
    services_.window.setState(platform::WindowState::Normal);
    services_.window.setCaption(CAPTION_STOPPED);
    services_.window.afterCommandService();
    beginSave();
}

void Recorder::togglePause() {
    // The timer is the only record of whether recording runs.
    if (services_.timer.period() != 0) {
        coverMissedTicks();
        services_.timer.setPeriod(0);
        services_.indicator.setBackgroundColour(COLOR_RED);
        services_.window.setState(platform::WindowState::Normal);
        services_.window.setCaption(CAPTION_PAUSED);
    } else {
        // Continuing keeps the frames so far, also after a stop.
        services_.window.setState(platform::WindowState::Minimised);
        services_.window.setCaption(CAPTION_RECORDING);
        runTimer();
    }
    services_.window.afterCommandService();
}

void Recorder::captureFrame() {
    const auto tickTime = services_.clock.now();
    services_.indicator.setBackgroundColour(
        services_.indicator.backgroundColour() == COLOR_WHITE ? COLOR_RED : COLOR_WHITE);
    // Nothing here checks a result: a failed grab still adds (and counts) a frame, which
    // the encoder shows as a repeat of the previous picture.
    platform::PictureData snapshot = services_.screen.snapshot();
    const auto grab = services_.clock.now() - tickTime;
    // Counted, so that a recording in which no grab ever worked is not saved as if it had.
    const std::size_t before = grabs_->ticks++;
    if (!snapshot.empty()) {
        ++grabs_->captured;
    } else if (services_.screen.captureEnded()) {
        // Unlike a single failed grab, nothing comes any more: the user hears of it at once,
        // once per recording, and its saves say where its pictures stopped.
        if (grabs_->endedTicks == 0) {
            grabs_->endedAfter = before;
            services_.dialogs.showWarning(captureEndedMessage());
        }
        ++grabs_->endedTicks;
    }
    {
        const platform::PictureData& picture = snapshot;  // our pictures are picture data
        services_.canvas.drawPicture(picture);
    }
    // A tick that comes late (a stalled program, a slow display) stands for the periods it
    // missed too: the picture before it is shown that much longer, so the GIF still plays
    // at the speed it was recorded. Periods are counted from the span's start, rounded, so
    // a few milliseconds of jitter neither add nor lose one.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(tickTime - spanStart_).count();
    const auto periods = static_cast<std::size_t>(
        std::max<std::int64_t>(0, elapsed + CAPTURE_PERIOD_MS / 2) / CAPTURE_PERIOD_MS);
    // A tick while the timer stands (one held back past a command) stands for itself alone.
    const bool timed = services_.timer.period() != 0;
    const std::size_t missed = timed && periods > spanPeriods_ + 1 ? periods - spanPeriods_ - 1 : 0;
    spanPeriods_ = std::max(spanPeriods_ + 1, periods);
    // On time for its period, a tick is a few ms after a multiple of the period; one that
    // fired half a period or more after it (the program stalled, then let go) holds a picture
    // from later than its period's.
    const auto phase =
        (std::max<std::int64_t>(0, elapsed) + CAPTURE_PERIOD_MS / 10) % CAPTURE_PERIOD_MS -
        CAPTURE_PERIOD_MS / 10;
    const bool delayed = timed && missed == 0 && phase >= CAPTURE_PERIOD_MS / 2;
    {
        // Made smaller, where the recording asks, on the shaping worker's thread.
        const platform::PictureData composed = services_.canvas.takePicture();
        if (animation_.info.frameCount() > 0) {
            addRepeats(missed);
            addShown(composed, 1);
        } else {
            // Nothing before it to show longer: the first picture covers the time itself.
            addShown(composed, missed + 1);
        }
    }
    noteLateness(missed, delayed, grab);
    snapshot = {};
}

namespace {
// The most capture periods one GIF frame holds: its delay is 16 bits of hundredths, and
// stays a whole multiple of the frame delay.
std::size_t maxPeriodsPerFrame(const FrameInfo& frame) {
    return 0xFFFFU / std::max<std::size_t>(1, frame.delay());
}

// Returns the pictures the worker left out to keep its memory bounded.
std::size_t addFor(ShapingWorker& shaping, const FrameInfo& frame, std::size_t periods,
                   const platform::PictureData& picture) {
    if (periods == 1) {
        return shaping.addFrame(frame, picture);
    }
    FrameInfo longer = frame;
    longer.setDelay(static_cast<std::uint16_t>(periods * frame.delay()));
    return shaping.addFrame(longer, picture);
}
}  // namespace

void Recorder::addShown(const platform::PictureData& picture, std::size_t periods) {
    const std::size_t first = std::min(periods, maxPeriodsPerFrame(animation_.frame));
    grabs_->merged += addFor(shaping_, animation_.frame, first, picture);
    animation_.info.setFrameCount(animation_.info.frameCount() + 1);
    addRepeats(periods - first);
}

void Recorder::addRepeats(std::size_t periods) {
    while (periods > 0) {
        const std::size_t n = std::min(periods, maxPeriodsPerFrame(animation_.frame));
        grabs_->merged += addFor(shaping_, animation_.frame, n,
                                 platform::PictureData{});  // empty: the picture before
        animation_.info.setFrameCount(animation_.info.frameCount() + 1);
        periods -= n;
    }
}

void Recorder::noteLateness(std::size_t missed, bool delayed,
                            std::chrono::steady_clock::duration grab) {
    // One stall is no news; lateness that goes on is: at least a quarter of the periods of
    // the last 10 seconds without a picture of their own on time, from more than one late
    // tick (a program stalling the desktop 0.6 s of every second, a link too slow for the
    // pictures).
    constexpr std::size_t SPAN = 10'000 / CAPTURE_PERIOD_MS;
    constexpr std::size_t LATE_TO_TELL = SPAN / 4;
    const std::size_t now = grabs_->periods += missed + 1;
    const std::size_t latePeriods = missed + (delayed ? 1 : 0);
    grabs_->latePeriods += latePeriods;
    if (latePeriods > 0) {
        lateTicks_.push_back({now, latePeriods});
    }
    // A late tick that ended at period e stands for the late periods e - late .. e - 1.
    while (!lateTicks_.empty() && lateTicks_.front().endedAt + SPAN <= now) {
        lateTicks_.pop_front();
    }
    std::size_t late = 0;
    for (const LateTick& t : lateTicks_) {
        const std::size_t from = std::max(t.endedAt - t.late, now > SPAN ? now - SPAN : 0);
        late += t.endedAt - std::min(from, t.endedAt);
    }
    if (lateTicks_.size() < 2 || late < LATE_TO_TELL || grabs_->stuttered) {
        return;
    }
    grabs_->stuttered = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(grab).count();
    std::fprintf(stderr,
                 "quenlo: the screen capture cannot keep up with a frame every %d ms (%zu of the "
                 "last %zu periods came late; the last snapshot took %lld ms); pictures are shown "
                 "longer, so the GIF keeps the recorded speed\n",
                 CAPTURE_PERIOD_MS, late, SPAN, static_cast<long long>(ms));
}

void Recorder::beginSave() {
    // The worker uses only the encoder handle and the dialogs, which the UI thread
    // never changes after start-up. The recording is held now, on the UI thread: a start
    // that comes while the dialog is open clears the frames for the next recording only.
    if (*waitingDialogs_ >= MAX_SAVE_DIALOGS) {
        services_.dialogs.raiseSaveDialog();
        return;
    }
    ++*waitingDialogs_;
    SaveSource source{shaping_.hold(), fitBytes_, grabs_, waitingDialogs_,
                      services_.screen.permitted()};
    if (const std::error_code error = services_.threads.start(
            [this, source = std::move(source)] { saveAnimation(source); })) {
        --*waitingDialogs_;
        services_.dialogs.showSaveFailed(saveNotStartedMessage(error));
        ended(platform::SaveEnd::Failed);
    }
}

void Recorder::saveAnimation(const SaveSource& source) {
    using platform::SaveEnd;
    std::optional<std::string> chosen;
    // Named in the request: written there with no dialog, and the frames go with the run.
    const bool named = !request_.savePath.empty();
    if (named) {
        if (source.waiting) {
            --*source.waiting;
        }
        chosen = request_.savePath;
    } else {
        // Answered (or gone): the recording may have another dialog.
        struct Answered {
            std::atomic<int>* waiting;
            ~Answered() {
                if (waiting != nullptr) {
                    --*waiting;
                }
            }
        } answered{source.waiting.get()};
        chosen = services_.dialogs.askSavePath();
    }
    if (!chosen) {
        ended(SaveEnd::Cancelled);
        return;
    }
    std::string path = std::move(*chosen);
    try {
        // No picture of the screen in it: nothing ticked yet (a stop straight after a start,
        // a start that never ran), or every grab failed and the frames are stale pictures of
        // the canvas. Nothing is written, and the user hears why.
        if (!source.grabs || source.grabs->captured == 0) {
            const std::size_t ticks = source.grabs ? source.grabs->ticks.load() : 0;
            services_.dialogs.showSaveWarning(ticks == 0 && !source.permitted
                                                  ? noPermissionMessage(!named)
                                                  : noPictureMessage(ticks, !named));
            ended(SaveEnd::NothingToSave);
            return;
        }
        // Every frame added before the save began, reduced: waited for here, not on the
        // UI thread.
        const std::shared_ptr<const platform::HeldRecording> frames =
            source.frames.valid() ? source.frames.get() : nullptr;
        // A file that came there while recording is kept too.
        if (const std::string problem = named ? saveTargetProblem(path, request_.overwrite) : "";
            !problem.empty()) {
            services_.dialogs.showSaveFailed("无法保存GIF动画到“" + path + "”：" + problem + "。");
            ended(SaveEnd::Failed);
            return;
        }
        // And one that comes while the file is written: the save itself does not replace it.
        const platform::Existing existing =
            named && !request_.overwrite ? platform::Existing::Keep : platform::Existing::Replace;
        platform::SaveResult result;  // this save's own outcome
        const std::optional<CaptureEnd> end = captureEnd(source);
        int percent = 100;
        if (source.fitBytes && services_.rewriter != nullptr) {
            const FitOutcome fit = saveToFit(
                [&](const std::string& to) {
                    platform::SaveResult written;
                    saveToFile(animation_.encoder, to, &written, frames,
                               to == path ? existing : platform::Existing::Replace);
                    return written;
                },
                *source.fitBytes, path, *services_.rewriter, existing,
                [&](const FitStep& step) {
                    services_.dialogs.showSaveProgress(fitProgressMessage(step, *source.fitBytes));
                });
            if (fit.tooBig) {
                services_.dialogs.showSaveFailed(
                    tooBigMessage(*source.fitBytes, fit.percent, fit.bytes, !named));
                ended(SaveEnd::Failed);
                return;
            }
            result = fit.result;
            percent = fit.percent;
        } else {
            saveToFile(animation_.encoder, path, &result, frames, existing);
        }
        result.merged += source.grabs->merged;
        if (!result.ok) {
            // The frames stay in the encoder, so the user can try another place.
            services_.dialogs.showSaveFailed(saveFailedMessage(path, result, !named));
            ended(SaveEnd::Failed);
        } else if (const std::string notes = savedWithNotesMessage(result, end, stutter(source));
                   !notes.empty()) {
            services_.dialogs.showSaveWarning(notes);
            ended(result.loss.lost > 0 || end ? SaveEnd::SavedWithLoss : SaveEnd::Saved);
        } else {
            std::error_code unknown;
            const auto bytes =
                static_cast<std::uint64_t>(std::filesystem::file_size(path, unknown));
            services_.dialogs.showSavedFile(
                {unknown ? 0 : bytes, percent,
                 unknown ? std::string() : savedDetails(bytes, percent, source.fitBytes)});
            ended(SaveEnd::Saved);
        }
    } catch (const std::exception& e) {
        services_.dialogs.showSaveFailed(
            saveFailedMessage(path, platform::SaveResult::failure(0, e.what()), !named));
        ended(SaveEnd::Failed);
    }
}

}  // namespace quenlo::recording
