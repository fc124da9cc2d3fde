// Start-up and program end: the animation objects, and turning the canvas into
// the frame surface once the window exists.
#pragma once

#include <functional>
#include <memory>

#include "platform/encoder_service.h"
#include "platform/services.h"
#include "recording/recorder.h"

namespace quenlo::app {

// Creates the animation objects with their initial values, the encoder from `makeEncoder`.
void initAnimation(recording::Animation& animation,
                   const std::function<std::unique_ptr<platform::EncoderService>()>& makeEncoder);

inline constexpr int BACKGROUND_PICTURE_MODE = 10;

// The window's creation notification; runs before the window is mapped.
void onWindowCreated(platform::Canvas& canvas, platform::Screen& screen,
                     recording::Animation& animation);

// Releases the encoder's storage, then the records' owned data.
void releaseAnimation(recording::Animation& animation);

}  // namespace quenlo::app
