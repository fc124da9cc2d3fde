// The animated-GIF encoder as the recording floor sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/picture_data.h"

namespace quenlo::platform {

// The outcome of one save, private to that call, so concurrent saves never see
// each other's errors. `reason` is a human-readable cause (strerror-like) when !ok.
struct SaveResult {
    bool ok = false;
    int error = 0;  // errno value when the cause was a system call, else 0
    std::string reason;
};

class EncoderService {
  public:
    virtual ~EncoderService() = default;

    // Fixes the logical screen; every later frame is cropped or padded to it.
    virtual bool initialise(std::uint16_t width, std::uint16_t height, std::string_view name) = 0;
    // Discards every frame added so far; settings given to initialise() survive.
    virtual void clearFrames() = 0;
    // Appends one frame shown for delayCs hundredths; returns at once (encoding is
    // done elsewhere). Empty picture data repeats the previous picture.
    virtual void addFrame(std::uint16_t delayCs, PictureData picture) = 0;
    // Writes every frame added before the call; safe to call from any thread while
    // addFrame/clearFrames go on, and concurrently with other saves.
    virtual SaveResult saveToFile(const std::string& path) = 0;
};

}  // namespace quenlo::platform
