#include "recording/recorder.h"

#include <optional>
#include <string>
#include <utility>

#include "recording/save_messages.h"

namespace quenlo::recording {

namespace {
constexpr const char* CAPTION_RECORDING = "Quenlo1.1（录制中...）";
constexpr const char* CAPTION_PAUSED = "Quenlo1.1（已暂停）";
constexpr const char* CAPTION_STOPPED = "Quenlo1.1（已停止）";
}  // namespace

void Recorder::startRecording() {
    clearFrames(a_.encoder);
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
    // never changes after start-up.
    s_.threads.start([this] { saveAnimation(); });
}

void Recorder::saveAnimation() {
    std::optional<std::string> chosen = s_.dialogs.askSavePath();
    if (!chosen) {
        return;
    }
    std::string path = std::move(*chosen);
    platform::SaveResult result;  // this save's own outcome
    const bool ok = saveToFile(a_.encoder, path, &result);
    if (ok) {
        s_.dialogs.showSaved();
    } else {
        // The frames stay in the encoder, so the user can try another place.
        s_.dialogs.showSaveFailed(saveFailedMessage(path, result));
    }
}

}  // namespace quenlo::recording
