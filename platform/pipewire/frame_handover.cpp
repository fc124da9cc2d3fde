/*
 * Builds desktop pictures in recycled buffers. acquire() hands out a buffer with undefined
 * contents, which copyFrame() fills from a single frame or compose() from several; both write
 * through copyRow(), so pixel order is handled in one place. They write into the picture despite
 * its const rows, so filling must be finished before it is shared.
 */
#include "platform/pipewire/frame_handover.h"

#include <algorithm>
#include <cstring>

namespace quenlo::pipewire {

namespace {

// One spare: the picture before the newest comes back once the encoder has taken it, and
// the next one reuses it. More would only hold memory.
constexpr std::size_t KEPT_FREE = 1;

void copyRow(const std::uint8_t* in, PixelOrder order, int width, std::uint32_t* out) {
    if (order == PixelOrder::BGRx) {
        std::memcpy(out, in, static_cast<std::size_t>(width) * 4U);
        return;
    }
    // Built from single bytes, so the result doesn't depend on the machine's byte order: bytes
    // 0x10, 0x20, 0x30 become 0xFF102030. The copy above instead carries the fourth byte along as
    // it is.
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = in + static_cast<std::size_t>(x) * 4U;
        out[x] = 0xFF000000U | (std::uint32_t{p[0]} << 16U) | (std::uint32_t{p[1]} << 8U) |
                 std::uint32_t{p[2]};
    }
}

}  // namespace

platform::PictureData PicturePool::acquire(int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::unique_ptr<std::uint32_t[]> buffer;
    {
        std::lock_guard lock(shelf_->mutex);
        // The shelf holds buffers of the last requested size only. Size means pixel count, so 1920
        // x 1080 and 1080 x 1920 share buffers.
        if (shelf_->pixelsEach != pixels) {
            shelf_->free.clear();
            shelf_->pixelsEach = pixels;
        }
        if (!shelf_->free.empty()) {
            buffer = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    if (!buffer) {
        buffer = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
    }
    std::uint32_t* raw = buffer.release();
    // The shelf outlives the pool while pictures from it are still held.
    std::shared_ptr<std::uint32_t> owner(raw, [shelf = shelf_, pixels](std::uint32_t* p) {
        // Declared before the lock, hence destroyed after it: a buffer that isn't kept is freed
        // with the mutex already released. One handed out before a size change fails the test
        // below and goes this way.
        std::unique_ptr<std::uint32_t[]> back(p);
        std::lock_guard lock(shelf->mutex);
        if (shelf->pixelsEach == pixels && shelf->free.size() < KEPT_FREE) {
            shelf->free.push_back(std::move(back));
        }
    });
    return {width, height, static_cast<std::size_t>(width) * 4U, raw, std::move(owner)};
}

void copyFrame(const std::uint8_t* source, std::size_t strideBytes, PixelOrder order,
               const platform::PictureData& target) {
    for (int y = 0; y < target.height(); ++y) {
        copyRow(source + strideBytes * static_cast<std::size_t>(y), order, target.width(),
                const_cast<std::uint32_t*>(target.row(y)));
    }
}

void compose(const DesktopLayout& layout, const std::vector<FrameView>& frames,
             const platform::PictureData& target) {
    const auto rowBytes = static_cast<std::size_t>(target.width()) * 4U;
    // A recycled buffer still holds an older picture, so everything is cleared before the frames
    // are drawn.
    for (int y = 0; y < target.height(); ++y) {
        std::memset(const_cast<std::uint32_t*>(target.row(y)), 0, rowBytes);
    }
    for (std::size_t i = 0; i < frames.size() && i < layout.places.size(); ++i) {
        const FrameView& frame = frames[i];
        const Rect& place = layout.places[i];
        if (frame.pixels == nullptr) {
            continue;
        }
        // Crops to the frame, its place and the target's edge: a 1920 wide frame at x = 1920 in a
        // 3000 wide target is drawn 1080 wide. A place with a negative origin is skipped whole,
        // not clipped.
        const int w = std::min({frame.width, place.width, target.width() - place.x});
        const int h = std::min({frame.height, place.height, target.height() - place.y});
        if (w <= 0 || h <= 0 || place.x < 0 || place.y < 0) {
            continue;
        }
        for (int y = 0; y < h; ++y) {
            copyRow(frame.pixels + frame.strideBytes * static_cast<std::size_t>(y), frame.order, w,
                    const_cast<std::uint32_t*>(target.row(place.y + y)) + place.x);
        }
    }
}

}  // namespace quenlo::pipewire
