// Pictures made on the PipeWire thread and taken on the UI thread: buffers that come back
// when their last holder lets go, the copy of one stream's frame into native pixels, and the
// slot that holds the newest whole-desktop picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/picture_data.h"
#include "platform/pipewire/monitor_layout.h"

namespace quenlo::pipewire {

// Byte order of a stream's pixels; the alpha or padding byte is ignored either way.
enum class PixelOrder { BGRx, RGBx };

// Hands out picture buffers of one size; a buffer returns to the pool when the last picture
// sharing it is released, on whichever thread that happens. A few free buffers are kept, so a
// steady stream allocates nothing.
class PicturePool {
  public:
    PicturePool() = default;
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;
    // A buffer of width x height that nobody else holds, to be filled before it is shared.
    platform::PictureData acquire(int width, int height);

  private:
    struct Shelf {
        std::mutex mutex;
        std::size_t pixelsEach = 0;
        std::vector<std::unique_ptr<std::uint32_t[]>> free;
    };
    std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
};

// Copies `width` x `height` pixels of `order`, `strideBytes` apart, into `target` (same size),
// as 0xAARRGGBB words.
void copyFrame(const std::uint8_t* source, std::size_t strideBytes, PixelOrder order,
               const platform::PictureData& target);

// Draws each of `frames` at its place of `layout` into `target` (the desktop's size): a frame
// larger than its place is cropped, a smaller one padded with black, and what no monitor covers
// is black.
void compose(const DesktopLayout& layout, const std::vector<platform::PictureData>& frames,
             const platform::PictureData& target);

// The newest picture, published by one thread and taken by another.
class LatestPicture {
  public:
    void publish(platform::PictureData picture) {
        std::lock_guard lock(mutex_);
        picture_ = std::move(picture);
    }
    // Shares the newest picture; it stays held, so a still screen keeps giving it.
    [[nodiscard]] platform::PictureData take() const {
        std::lock_guard lock(mutex_);
        return picture_;
    }

  private:
    mutable std::mutex mutex_;
    platform::PictureData picture_;
};

}  // namespace quenlo::pipewire
