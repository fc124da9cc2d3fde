// The recorder's commands, the capture tick and saving, over the platform
// interfaces only (no Qt), so they run with fakes in tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/services.h"
#include "recording/animation.h"

namespace quenlo::recording {

inline constexpr int CAPTURE_PERIOD_MS = 500;
inline constexpr platform::Colour COLOR_WHITE = 0xFFFFFF;
inline constexpr platform::Colour COLOR_RED = 0x0000FF;

struct Services {
    platform::Window& window;
    platform::Indicator& indicator;
    platform::Timer& timer;
    platform::Canvas& canvas;
    platform::Screen& screen;
    platform::SaveDialogs& dialogs;
    platform::Threads& threads;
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

    void startRecording();
    void stopRecording();
    void togglePause();
    void captureFrame();
    void beginSave();
    // The body of a save worker. It writes the recording `held` names (null: the current
    // one), so a start while its dialog is open does not swap in the new recording.
    void saveAnimation(const std::shared_ptr<const platform::HeldRecording>& held = nullptr);

  private:
    Services s_;
    Animation& a_;
    // Ticks of the current recording, and those whose snapshot had a picture: read by saves.
    std::atomic<std::size_t> ticks_{0};
    std::atomic<std::size_t> captured_{0};
};

}  // namespace quenlo::recording
