// The animation handle, its two records, and the four encoder operations the
// recorder calls. The records keep their fixed slot layout: every field sits in
// a 32-bit slot of its own, a 16-bit field in the slot's low half.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoder_service.h"
#include "platform/picture_data.h"

namespace quenlo::recording {

inline constexpr std::uint16_t FRAME_DELAY_CS = 50;
inline constexpr const char* PRODUCT_NAME = "Quenlo";

// Nine 32-bit slots. Slot 5 refers to the name text, which the record owns and
// keeps beside the slots (a pointer does not fit a 32-bit slot on 64-bit
// machines); the slot holds the text's length in bytes, 0 when there is none.
class AnimationInfo {
  public:
    static constexpr std::size_t kSlots = 9;
    static constexpr std::size_t kWidth = 0, kHeight = 1, kAnimOption = 2, kName = 5,
                                 kFrameCount = 6;

    AnimationInfo() { slots_[kAnimOption] = 1; }

    [[nodiscard]] std::uint16_t width() const { return low16(kWidth); }
    void setWidth(std::uint16_t w) { setLow16(kWidth, w); }
    [[nodiscard]] std::uint16_t height() const { return low16(kHeight); }
    void setHeight(std::uint16_t h) { setLow16(kHeight, h); }
    [[nodiscard]] std::int32_t animOption() const {
        return static_cast<std::int32_t>(slots_[kAnimOption]);
    }
    [[nodiscard]] std::int32_t frameCount() const {
        return static_cast<std::int32_t>(slots_[kFrameCount]);
    }
    void setFrameCount(std::int32_t n) { slots_[kFrameCount] = static_cast<std::uint32_t>(n); }

    [[nodiscard]] const std::optional<std::string>& name() const { return name_; }
    // Releases any text held before.
    void setName(std::string text);
    void releaseName();

    [[nodiscard]] const std::array<std::uint32_t, kSlots>& slots() const { return slots_; }

  private:
    [[nodiscard]] std::uint16_t low16(std::size_t i) const {
        return static_cast<std::uint16_t>(slots_[i] & 0xFFFFU);
    }
    void setLow16(std::size_t i, std::uint16_t v) { slots_[i] = (slots_[i] & 0xFFFF0000U) | v; }

    std::array<std::uint32_t, kSlots> slots_{};
    std::optional<std::string> name_;
};

// Eleven 32-bit slots. Slot 8 refers to frameExtra, owned beside the slots like
// AnimationInfo's name; it holds the data's length in bytes.
class FrameInfo {
  public:
    static constexpr std::size_t kSlots = 11;
    static constexpr std::size_t kDelay = 0, kFrameParam1 = 1, kFrameParam2 = 2, kFrameParam3 = 3,
                                 kFrameExtra = 8;

    FrameInfo() { slots_[kDelay] = 60; }

    [[nodiscard]] std::uint16_t delay() const { return static_cast<std::uint16_t>(slots_[kDelay]); }
    void setDelay(std::uint16_t cs) { setLow(kDelay, cs, 0xFFFFU); }
    [[nodiscard]] std::uint16_t frameParam1() const {
        return static_cast<std::uint16_t>(slots_[kFrameParam1] & 0xFFFFU);
    }
    void setFrameParam1(std::uint16_t v) { setLow(kFrameParam1, v, 0xFFFFU); }
    [[nodiscard]] std::uint16_t frameParam2() const {
        return static_cast<std::uint16_t>(slots_[kFrameParam2] & 0xFFFFU);
    }
    void setFrameParam2(std::uint16_t v) { setLow(kFrameParam2, v, 0xFFFFU); }
    [[nodiscard]] std::uint8_t frameParam3() const {
        return static_cast<std::uint8_t>(slots_[kFrameParam3] & 0xFFU);
    }
    void setFrameParam3(std::uint8_t v) { setLow(kFrameParam3, v, 0xFFU); }

    [[nodiscard]] const std::optional<std::vector<std::uint8_t>>& frameExtra() const {
        return frameExtra_;
    }
    void setFrameExtra(std::vector<std::uint8_t> data);
    void releaseFrameExtra();

    [[nodiscard]] const std::array<std::uint32_t, kSlots>& slots() const { return slots_; }

  private:
    void setLow(std::size_t i, std::uint32_t v, std::uint32_t mask) {
        slots_[i] = (slots_[i] & ~mask) | (v & mask);
    }

    std::array<std::uint32_t, kSlots> slots_{};
    std::optional<std::vector<std::uint8_t>> frameExtra_;
};

// The handle of the one animation. Zeroed (no encoder behind it) until bound.
struct AnimationEncoder {
    std::unique_ptr<platform::EncoderService> service;
};

// The four operations. On a handle without an encoder they do nothing and
// saveToFile fails.
bool initialise(AnimationEncoder& encoder, const AnimationInfo& info);
void clearFrames(AnimationEncoder& encoder);
void addFrame(AnimationEncoder& encoder, const FrameInfo& frame,
              const platform::PictureData& picture);
// True when the whole file is on disk. `result`, when given, receives the whole outcome
// (errno and reason too); each caller passes its own, so concurrent saves never share one.
// `held`, when given, names the recording to write (see EncoderService::saveHeld).
bool saveToFile(AnimationEncoder& encoder, const std::string& path,
                platform::SaveResult* result = nullptr,
                const std::shared_ptr<const platform::HeldRecording>& held = nullptr,
                platform::Existing existing = platform::Existing::Replace);

}  // namespace quenlo::recording
