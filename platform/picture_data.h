// Picture data: an immutable, reference-counted 32-bit image shared along
// the road of a frame (snapshot -> canvas -> encoder) without copying pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenlo::platform {

// Pixels are 0xAARRGGBB words in native byte order (on little-endian X servers
// a 24-bit root reads as B, G, R, X bytes); alpha is ignored for screen grabs.
class PictureData {
  public:
    PictureData() = default;

    // Takes shared ownership of `owner`, which must keep `pixels` alive.
    PictureData(int width, int height, std::size_t strideBytes, const std::uint32_t* pixels,
                std::shared_ptr<const void> owner)
        : width_(width),
          height_(height),
          stride_(strideBytes),
          pixels_(pixels),
          owner_(std::move(owner)) {}

    // A fresh buffer of width x height pixels, filled by the caller through mutablePixels()
    // before it is shared.
    static PictureData allocate(int width, int height) {
        if (width <= 0 || height <= 0) {
            return {};
        }
        auto buffer = std::make_shared_for_overwrite<std::uint32_t[]>(
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const std::uint32_t* raw = buffer.get();
        return {width, height, static_cast<std::size_t>(width) * 4U, raw, std::move(buffer)};
    }

    [[nodiscard]] bool empty() const { return pixels_ == nullptr || width_ <= 0 || height_ <= 0; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] std::size_t strideBytes() const { return stride_; }
    [[nodiscard]] std::size_t sizeBytes() const {
        return empty() ? 0 : stride_ * static_cast<std::size_t>(height_);
    }
    [[nodiscard]] const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(
            reinterpret_cast<const std::uint8_t*>(pixels_) + stride_ * static_cast<std::size_t>(y));
    }
    [[nodiscard]] const std::uint32_t* pixels() const { return pixels_; }
    // Only for the producer of a buffer made by allocate(), before it is handed on.
    [[nodiscard]] std::uint32_t* mutablePixels() const {
        return const_cast<std::uint32_t*>(pixels_);
    }
    [[nodiscard]] const std::shared_ptr<const void>& owner() const { return owner_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    const std::uint32_t* pixels_ = nullptr;
    std::shared_ptr<const void> owner_;
};

}  // namespace quenlo::platform
