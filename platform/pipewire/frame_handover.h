// Whole-desktop pictures made from the streams' newest frames: buffers that come back when
// their last holder lets go, and the copy of each stream's frame, in its own byte order, into
// its place.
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

// One stream's frame where it lies (PipeWire's buffer), borrowed for one composition; no
// pixels means the stream has none yet.
struct FrameView {
    const std::uint8_t* pixels = nullptr;
    std::size_t strideBytes = 0;
    PixelOrder order = PixelOrder::BGRx;
    int width = 0;
    int height = 0;
};

// Draws each of `frames` at its place of `layout` into `target` (the desktop's size): a frame
// larger than its place is cropped, a smaller one padded with black, and what no monitor covers
// is black.
void compose(const DesktopLayout& layout, const std::vector<FrameView>& frames,
             const platform::PictureData& target);

}  // namespace quenlo::pipewire
