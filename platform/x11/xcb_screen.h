// Whole-screen snapshots of the X root window, through MIT-SHM where the
// server has it, with the mouse pointer drawn in.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace quenlo::x11 {

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Opens `display` (nullptr: $DISPLAY); empty with `error` filled when the server cannot be reached.
XcbConnection connectToDisplay(const char* display, std::string& error);

class XcbScreen final : public platform::Screen {
  public:
    // Uses a connection of its own, so grabs never wait behind the toolkit's traffic.
    explicit XcbScreen(XcbConnection connection, bool drawPointer = true);
    ~XcbScreen() override;
    XcbScreen(const XcbScreen&) = delete;
    XcbScreen& operator=(const XcbScreen&) = delete;

    [[nodiscard]] int width() const override;
    [[nodiscard]] int height() const override;
    [[nodiscard]] platform::PictureData snapshot() override;

    [[nodiscard]] bool usesSharedMemory() const { return shmAvailable_; }

  private:
    struct Segment;
    bool ensureSegment(std::size_t bytes);
    platform::PictureData grabShared(int w, int h);
    platform::PictureData grabPlain(int w, int h);
    void drawPointer(platform::PictureData& picture);
    void rootSize(int& w, int& h) const;

    XcbConnection conn_;
    xcb_window_t root_ = 0;
    std::uint8_t rootDepth_ = 0;
    bool shmAvailable_ = false;
    bool xfixesAvailable_ = false;
    bool drawPointer_ = true;
    std::unique_ptr<Segment> segment_;
    // Pixel buffers handed out before; one nobody else holds any more is used again,
    // which spares the allocation and page faults of 8 MB on every tick.
    std::vector<std::shared_ptr<std::uint32_t[]>> pool_;
    platform::PictureData takeBuffer(int w, int h);
    int lastWidth_ = 0;
    int lastHeight_ = 0;
};

}  // namespace quenlo::x11
