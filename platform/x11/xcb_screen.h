// Whole-screen snapshots of the X root window of the screen DISPLAY names, through
// shared memory where the server provably shares it, with the mouse pointer drawn in.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/x11/pixel_format.h"
#include "platform/x11/root_screen.h"
#include "platform/x11/segment_ring.h"
#include "platform/x11/shared_memory.h"

namespace quenlo::x11 {

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Opens `display` (nullptr: $DISPLAY); empty with `error` filled when the server cannot be
// reached or the screen it names cannot be recorded (such as an 8-bit colour-map screen).
XcbConnection connectToDisplay(const char* display, std::string& error);

// The screen number in $DISPLAY (":N.S" gives S; 0 when there is none).
int displayScreenNumber();

class XcbScreen final : public platform::Screen {
  public:
    struct Options {
        bool drawPointer = true;
        bool allowFdPassing = true;  // false: tests of the SysV path
    };
    // Uses a connection of its own, so grabs never wait behind the toolkit's traffic.
    explicit XcbScreen(XcbConnection connection, int screenNumber = displayScreenNumber());
    XcbScreen(XcbConnection connection, int screenNumber, Options options);
    ~XcbScreen() override;
    XcbScreen(const XcbScreen&) = delete;
    XcbScreen& operator=(const XcbScreen&) = delete;

    [[nodiscard]] int width() const override;
    [[nodiscard]] int height() const override;
    // Where the screen's pixels already are 0xAARRGGBB words, the picture's pixels are the
    // shared-memory segment (or the reply) the server wrote: no copy. A segment is written
    // again only once nobody holds its picture any more.
    [[nodiscard]] platform::PictureData snapshot() override;
    // The RandR monitors (as `xrandr --listmonitors` shows them); none without RandR 1.5.
    [[nodiscard]] std::vector<platform::Monitor> monitors() const override;

    // How snapshots travel; decided at the first snapshot and after each change of size.
    [[nodiscard]] SharedMemory sharedMemory() const { return shm_; }

  private:
    platform::PictureData grabShared(int w, int h);
    platform::PictureData grabPlain(int w, int h);
    // The grab at `data` as a picture: `owner` (which keeps `data` alive) becomes the
    // picture's where no conversion is needed, else it is let go once the pixels are converted.
    platform::PictureData picture(int w, int h, const std::uint8_t* data,
                                  std::shared_ptr<const void> owner);
    void forgetSegments();
    void followColourMap();
    void drawPointer(platform::PictureData& picture);
    void rootSize(int& w, int& h) const;

    XcbConnection conn_;
    std::optional<RootScreen> screen_;
    std::optional<PixelConverter> converter_;  // only where the pixels need converting
    ChannelRamps ramps_;                       // DirectColor: the colour map last read
    Options options_;
    bool xfixesAvailable_ = false;
    SharedMemory shm_ = SharedMemory::None;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    SegmentRing ring_;
};

}  // namespace quenlo::x11
