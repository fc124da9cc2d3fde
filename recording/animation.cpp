/*
 * Keeps each record's length slot in step with the optional data held beside it, and passes the
 * encoder operations on to the service in the handle. The setters clear the old value through
 * their release method, then fill slot and data together.
 */
#include "recording/animation.h"

#include <utility>

namespace quenlo::recording {

void AnimationInfo::setName(std::string text) {
    releaseName();
    // The length must be read before the move, which leaves `text` unspecified. An empty name
    // gives slot 0 like a released one, yet name() still holds a string.
    slots_[kName] = static_cast<std::uint32_t>(text.size());
    name_ = std::move(text);
}

void AnimationInfo::releaseName() {
    name_.reset();
    slots_[kName] = 0;
}

void FrameInfo::setFrameExtra(std::vector<std::uint8_t> data) {
    releaseFrameExtra();
    slots_[kFrameExtra] = static_cast<std::uint32_t>(data.size());
    frameExtra_ = std::move(data);
}

void FrameInfo::releaseFrameExtra() {
    frameExtra_.reset();
    slots_[kFrameExtra] = 0;
}

bool initialise(AnimationEncoder& encoder, const AnimationInfo& info) {
    if (!encoder.service) {
        return false;
    }
    return encoder.service->initialise(info.width(), info.height(), info.name().value_or(""));
}

void clearFrames(AnimationEncoder& encoder) {
    if (encoder.service) {
        encoder.service->clearFrames();
    }
}

void addFrame(AnimationEncoder& encoder, const FrameInfo& frame,
              const platform::PictureData& picture) {
    if (encoder.service) {
        encoder.service->addFrame(frame.delay(), picture);
    }
}

bool saveToFile(AnimationEncoder& encoder, const std::string& path, platform::SaveResult* result,
                const std::shared_ptr<const platform::HeldRecording>& held,
                platform::Existing existing) {
    platform::SaveResult outcome;
    if (encoder.service) {
        outcome = held ? encoder.service->saveHeld(path, held, existing)
                       : encoder.service->saveToFile(path, existing);
    } else {
        // The default outcome carries the failure; only the reason is added here.
        outcome.reason = "no animation";
    }
    // Taken before the move below, so the return value never depends on a moved-from outcome.
    const bool ok = outcome.ok;
    if (result != nullptr) {
        *result = std::move(outcome);
    }
    return ok;
}

}  // namespace quenlo::recording
