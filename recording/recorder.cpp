#include "recording/recorder.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "recording/save_messages.h"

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
}  // namespace

Recorder::Recorder(Services services, Animation& animation) : s_(services), a_(animation) {
    if (a_.encoder.service) {
        // On the encoder's thread; the dialogs only queue the warning.
        a_.encoder.service->setLossHandler([this](const platform::FrameLoss& loss) {
            s_.dialogs.showWarning(framesLostMessage(loss));
        });
    }
}

Recorder::~Recorder() {
    if (a_.encoder.service) {
        a_.encoder.service->setLossHandler({});
    }
}

void Recorder::startRecording() {
    clearFrames(a_.encoder);
    grabs_ = std::make_shared<Grabs>();
    waitingDialogs_ = std::make_shared<std::atomic<int>>(0);
    a_.info.setFrameCount(0);
    s_.window.setState(platform::WindowState::Minimised);
    s_.window.setCaption(CAPTION_RECORDING);
    s_.window.afterCommandService();
    // Also when already running: setting the period again restarts the tick's phase.
    s_.timer.setPeriod(CAPTURE_PERIOD_MS);
}

void Recorder::stopRecording() {
    s_.timer.setPeriod(0);
    s_.indicator.setBackgroundColour(COLOR_WHITE);
    s_.window.setState(platform::WindowState::Normal);
    s_.window.setCaption(CAPTION_STOPPED);
    s_.window.afterCommandService();
    beginSave();
}

void Recorder::togglePause() {
    // The timer is the only record of whether recording runs.
    if (s_.timer.period() != 0) {
        s_.timer.setPeriod(0);
        s_.indicator.setBackgroundColour(COLOR_RED);
        s_.window.setState(platform::WindowState::Normal);
        s_.window.setCaption(CAPTION_PAUSED);
    } else {
        // Continuing keeps the frames so far, also after a stop.
        s_.window.setState(platform::WindowState::Minimised);
        s_.window.setCaption(CAPTION_RECORDING);
        s_.timer.setPeriod(CAPTURE_PERIOD_MS);
    }
    s_.window.afterCommandService();
}

void Recorder::captureFrame() {
    s_.indicator.setBackgroundColour(s_.indicator.backgroundColour() == COLOR_WHITE ? COLOR_RED
                                                                                    : COLOR_WHITE);
    // Nothing here checks a result: a failed grab still adds (and counts) a frame, which
    // the encoder shows as a repeat of the previous picture.
    platform::PictureData snapshot = s_.screen.snapshot();
    // Counted, so that a recording in which no grab ever worked is not saved as if it had.
    const std::size_t before = grabs_->ticks++;
    if (!snapshot.empty()) {
        ++grabs_->captured;
    } else if (s_.screen.captureEnded()) {
        // Unlike a single failed grab, nothing comes any more: the user hears of it at once,
        // once per recording, and its saves say where its pictures stopped.
        if (grabs_->endedTicks == 0) {
            grabs_->endedAfter = before;
            s_.dialogs.showWarning(captureEndedMessage());
        }
        ++grabs_->endedTicks;
    }
    {
        const platform::PictureData& picture = snapshot;  // our pictures are picture data
        s_.canvas.drawPicture(picture);
    }
    {
        const platform::PictureData composed = s_.canvas.takePicture();
        addFrame(a_.encoder, a_.frame, composed);
    }
    a_.info.setFrameCount(a_.info.frameCount() + 1);
    snapshot = {};
}

void Recorder::beginSave() {
    // The worker uses only the encoder handle and the dialogs, which the UI thread
    // never changes after start-up. The recording is held now, on the UI thread: a start
    // that comes while the dialog is open clears the frames for the next recording only.
    if (*waitingDialogs_ >= MAX_SAVE_DIALOGS) {
        s_.dialogs.raiseSaveDialog();
        return;
    }
    ++*waitingDialogs_;
    SaveSource source{a_.encoder.service ? a_.encoder.service->holdRecording() : nullptr, grabs_,
                      waitingDialogs_};
    if (const std::error_code error =
            s_.threads.start([this, source = std::move(source)] { saveAnimation(source); })) {
        --*waitingDialogs_;
        s_.dialogs.showSaveFailed(saveNotStartedMessage(error));
    }
}

void Recorder::saveAnimation(const SaveSource& source) {
    std::optional<std::string> chosen;
    {
        // Answered (or gone): the recording may have another dialog.
        struct Answered {
            std::atomic<int>* waiting;
            ~Answered() {
                if (waiting != nullptr) {
                    --*waiting;
                }
            }
        } answered{source.waiting.get()};
        chosen = s_.dialogs.askSavePath();
    }
    if (!chosen) {
        return;
    }
    std::string path = std::move(*chosen);
    try {
        // Every grab failed: the frames are stale pictures of the canvas, not the screen.
        if (const std::size_t ticks = source.grabs ? source.grabs->ticks.load() : 0;
            ticks > 0 && source.grabs->captured == 0) {
            s_.dialogs.showWarning(noScreenMessage(ticks));
            return;
        }
        platform::SaveResult result;  // this save's own outcome
        if (!saveToFile(a_.encoder, path, &result, source.frames)) {
            // The frames stay in the encoder, so the user can try another place.
            s_.dialogs.showSaveFailed(saveFailedMessage(path, result));
        } else if (const std::string notes = savedWithNotesMessage(result, captureEnd(source));
                   !notes.empty()) {
            s_.dialogs.showWarning(notes);
        } else {
            s_.dialogs.showSaved();
        }
    } catch (const std::exception& e) {
        s_.dialogs.showSaveFailed(
            saveFailedMessage(path, platform::SaveResult::failure(0, e.what())));
    }
}

}  // namespace quenlo::recording
