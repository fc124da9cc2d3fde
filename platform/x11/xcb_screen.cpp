/*
 * Takes pictures of an X screen through xcb and hands them out as 32-bit colour words, with the
 * mouse pointer blended in if asked. A snapshot reads the root window's size, then has the server
 * write into a shared-memory segment or, failing that, takes the pixels from a plain GetImage
 * reply. Both ways end in the same step, which either wraps the server's bytes without a copy or
 * converts them into a new picture. The converter follows the colour map on a DirectColor screen,
 * and the segments and the way of sharing memory are chosen afresh when the size changes.
 */
#include "platform/x11/xcb_screen.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/xcb_reply.h"

namespace quenlo::x11 {

// Enough for the picture on the canvas, the one the encoder compares against, those
// queued for it, and the one being taken; past that, grabs fall back to GetImage.
constexpr std::size_t kMaxSegments = 8;

// A null `display` means the DISPLAY variable. On failure the result is empty and `error` holds
// the text to show.
XcbConnection connectToDisplay(const char* display, std::string& error) {
    if (display == nullptr) {
        display = std::getenv("DISPLAY");
    }
    if (display == nullptr || *display == '\0') {
        error = "no X display: DISPLAY is not set";
        return {};
    }
    int screen = 0;
    XcbConnection conn(xcb_connect(display, &screen));
    // xcb_connect reports failure through the connection's error state rather than a null pointer,
    // so both are tested.
    if (!conn || xcb_connection_has_error(conn.get()) != 0) {
        error = std::string("cannot open the X display \"") + display + "\"";
        return {};
    }
    std::string problem;
    // Only a check that the screen can be recorded: the screen found is dropped here, and
    // XcbScreen looks it up again from its number.
    if (!findRootScreen(conn.get(), screen, problem)) {
        error = std::string("cannot record the X display \"") + display + "\": " + problem;
        return {};
    }
    return conn;
}

// The screen part of DISPLAY: ":0.1" gives 1, ":0" gives 0. An unset or unreadable value also
// gives 0.
int displayScreenNumber() {
    const char* display = std::getenv("DISPLAY");
    int screen = 0;
    char* host = nullptr;
    int number = 0;
    if (display == nullptr || xcb_parse_display(display, &host, &number, &screen) == 0) {
        return 0;
    }
    // xcb_parse_display allocates the host string, and the caller has to free it.
    XcbFree{}(host);
    return screen;
}

XcbScreen::XcbScreen(XcbConnection connection, int screenNumber)
    : XcbScreen(std::move(connection), screenNumber, Options{}) {}

XcbScreen::XcbScreen(XcbConnection connection, int screenNumber, Options options)
    : conn_(std::move(connection)), options_(options), ring_(kMaxSegments) {
    xcb_connection_t* c = conn_.get();
    std::string problem;
    // When this finds nothing, screen_ stays empty; rootSize() then reports 0 by 0, and snapshot()
    // stops there before it touches screen_.
    screen_ = findRootScreen(c, screenNumber, problem);
    if (screen_) {
        // The linear ramps are what a converter without ramps applies, so followColourMap() has a
        // true starting point to compare a DirectColor map with.
        ramps_ = linearRamps(screen_->format);
        if (!screen_->format.isNative()) {
            converter_.emplace(screen_->format);
        }
    }
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes != nullptr && fixes->present != 0) {
        // XFixes answers cursor requests only after the client has said which version it speaks.
        Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        xfixesAvailable_ = v != nullptr && v->major_version >= 1;
    }
}

// Runs before the members are destroyed, so the connection is still open for the detach requests.
XcbScreen::~XcbScreen() { forgetSegments(); }

// Lets the server go of every segment, including those that pictures still hold. Such a picture
// keeps its pixels, because this process's own mapping lives until the picture is dropped.
void XcbScreen::forgetSegments() {
    for (const std::uint32_t id : ring_.reset()) {
        xcb_shm_detach(conn_.get(), id);
    }
    // A detach has no reply to wait for, so without the flush it could sit in xcb's output buffer.
    xcb_flush(conn_.get());
}

// Reads the screen's colour map and rebuilds the converter only if a colour changed since the last
// call. Needs screen_ to be set.
void XcbScreen::followColourMap() {
    const PixelFormat& f = screen_->format;
    const std::size_t sizes[3] = {ramps_.red.size(), ramps_.green.size(), ramps_.blue.size()};
    const std::size_t n = std::max({sizes[0], sizes[1], sizes[2]});
    // Pixel v has the value v in every channel (as far as it reaches), so one query gives
    // every channel's map.
    std::vector<std::uint32_t> pixels(n);
    const std::uint32_t masks[3] = {f.redMask, f.greenMask, f.blueMask};
    for (std::size_t v = 0; v < n; ++v) {
        for (int i = 0; i < 3; ++i) {
            if (masks[i] != 0) {
                // Channels may differ in size, so a short one repeats its last value. With masks
                // 0xF800, 0x7E0 and 0x1F and ramps of 32, 64 and 32 entries, v = 40 gives red 31,
                // green 40, blue 31: pixel 0xFD1F.
                const auto value = static_cast<std::uint32_t>(std::min(v, sizes[i] - 1));
                pixels[v] |= value << static_cast<unsigned>(std::countr_zero(masks[i]));
            }
        }
    }
    const Reply<xcb_query_colors_reply_t> reply(
        xcb_query_colors_reply(conn_.get(),
                               xcb_query_colors(conn_.get(), screen_->colormap,
                                                static_cast<std::uint32_t>(n), pixels.data()),
                               nullptr));
    // Without a full answer the ramps and converter of the last good reading stay in use.
    if (!reply || static_cast<std::size_t>(xcb_query_colors_colors_length(reply.get())) < n) {
        return;
    }
    const xcb_rgb_t* colours = xcb_query_colors_colors(reply.get());
    ChannelRamps ramps = ramps_;
    for (std::size_t v = 0; v < n; ++v) {
        if (v < sizes[0]) {
            // X gives 16 bits for each colour channel; the high byte is kept, so 0x80FF becomes
            // 0x80.
            ramps.red[v] = static_cast<std::uint8_t>(colours[v].red >> 8U);
        }
        if (v < sizes[1]) {
            ramps.green[v] = static_cast<std::uint8_t>(colours[v].green >> 8U);
        }
        if (v < sizes[2]) {
            ramps.blue[v] = static_cast<std::uint8_t>(colours[v].blue >> 8U);
        }
    }
    if (ramps == ramps_) {
        return;
    }
    ramps_ = std::move(ramps);
    // The layout alone is not enough: a native image still needs the lookup when its map is not
    // linear.
    if (f.isNative() && ramps_ == linearRamps(f)) {
        converter_.reset();  // an identity map: the pixels are the colours
    } else {
        converter_.emplace(f, &ramps_);
    }
}

std::vector<platform::Monitor> XcbScreen::monitors() const {
    std::vector<platform::Monitor> out;
    xcb_connection_t* c = conn_.get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!screen_ || randr == nullptr || randr->present == 0) {
        return out;
    }
    const Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // GetMonitors came with RandR 1.5: a server that answers 1.4 gives an empty list.
    if (!version || (version->major_version == 1 && version->minor_version < 5)) {
        return out;
    }
    const Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen_->root, 1), nullptr));
    if (!reply) {
        return out;
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        const Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->name), nullptr));
        // An atom's name has no terminating zero in the reply, so its length must be passed. A
        // name that cannot be read leaves the monitor in the list, unnamed.
        out.push_back(
            {name ? std::string(xcb_get_atom_name_name(name.get()),
                                static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())))
                  : std::string(),
             m->x, m->y, m->width, m->height});
    }
    return out;
}

// Leaves 0 by 0 when there is no screen or the server does not answer, which snapshot() takes as
// no picture.
void XcbScreen::rootSize(int& w, int& h) const {
    w = 0;
    h = 0;
    if (!screen_) {
        return;
    }
    // Asked every time: the resolution may change while the program runs.
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(conn_.get(), xcb_get_geometry(conn_.get(), screen_->root), nullptr));
    if (g) {
        w = g->width;
        h = g->height;
    }
}

// width() and height() each ask the server, so a resize may fall between the two calls; snapshot()
// takes both from one reply instead.
int XcbScreen::width() const {
    int w = 0;
    int h = 0;
    rootSize(w, h);
    return w;
}

int XcbScreen::height() const {
    int w = 0;
    int h = 0;
    rootSize(w, h);
    return h;
}

// Shared end of both grabs. Without a converter the picture points straight into `data`, and
// `owner` keeps that memory alive for as long as the picture needs it.
platform::PictureData XcbScreen::picture(int w, int h, const std::uint8_t* data,
                                         std::shared_ptr<const void> owner) {
    if (!converter_) {
        return {w, h, static_cast<std::size_t>(w) * 4U,
                reinterpret_cast<const std::uint32_t*>(data), std::move(owner)};
    }
    platform::PictureData out = platform::PictureData::allocate(w, h);
    converter_->convert(data, screen_->format.strideBytes(w), w, h, out.mutablePixels(),
                        out.strideBytes());
    return out;  // `owner` goes here: its segment is free again, its reply freed
}

platform::PictureData XcbScreen::grabShared(int w, int h) {
    xcb_connection_t* c = conn_.get();
    const std::size_t bytes = screen_->format.strideBytes(w) * static_cast<std::size_t>(h);
    bool attachFailed = false;
    // The ring calls this only when no free segment fits and there is room for another, so
    // attachFailed stays false when the ring is merely full.
    std::unique_ptr<Segment> seg = ring_.acquire(bytes, [&](std::size_t n) {
        std::unique_ptr<Segment> made = attachSegment(c, shm_, n);
        attachFailed = !made;
        return made;
    });
    if (!seg) {
        if (attachFailed) {
            shm_ = SharedMemory::None;  // not tried again on every tick
        }
        return {};  // else every segment is held by a picture: this one goes by GetImage
    }
    xcb_generic_error_t* rawErr = nullptr;
    // The pixels go into the segment, not the reply, but the reply must be awaited: it tells that
    // the server has finished writing.
    const Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen_->root, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, seg->id,
                          0),
        &rawErr));
    const Reply<xcb_generic_error_t> err(rawErr);
    if (!reply || err) {
        ring_.release(std::move(seg));
        shm_ = SharedMemory::None;  // the server refuses it: GetImage until the size changes
        return {};
    }
    // Read before the segment is moved away: in one call with the move, the order of the arguments
    // would not be certain.
    const auto* data = static_cast<const std::uint8_t*>(seg->address);
    return picture(w, h, data, ring_.share(std::move(seg)));
}

platform::PictureData XcbScreen::grabPlain(int w, int h) {
    xcb_generic_error_t* rawErr = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        conn_.get(),
        xcb_get_image(conn_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U),
        &rawErr));
    const Reply<xcb_generic_error_t> err(rawErr);
    const std::size_t bytes = screen_->format.strideBytes(w) * static_cast<std::size_t>(h);
    // The length is checked because picture() reads `bytes` bytes from the reply: at 1920 by 1080
    // with 32-bit pixels, 7680 * 1080 = 8294400.
    if (!reply || err || reply->depth != screen_->depth ||
        static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        return {};
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    // The reply's own buffer is the picture's pixels: no copy where no conversion is needed.
    std::shared_ptr<const void> owner(reply.release(), XcbFree{});
    return picture(w, h, data, std::move(owner));
}

void XcbScreen::drawPointer(platform::PictureData& picture) {
    if (!xfixesAvailable_ || picture.empty()) {
        return;
    }
    xcb_connection_t* c = conn_.get();
    // The cursor image is the pointer's wherever it is; on a server of several screens it
    // may be on another one than we record, where it is no part of this picture. Both
    // questions go out at once, so the second costs no extra round trip.
    const bool severalScreens = xcb_setup_roots_length(xcb_get_setup(c)) > 1;
    const auto where =
        severalScreens ? xcb_query_pointer(c, screen_->root) : xcb_query_pointer_cookie_t{};
    Reply<xcb_xfixes_get_cursor_image_reply_t> cur(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    // Collected before `cur` is examined, so that the answer to a question already sent is not
    // left waiting in xcb's queue.
    if (severalScreens) {
        const Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, where, nullptr));
        if (!pointer || pointer->same_screen == 0) {
            return;
        }
    }
    if (!cur || cur->width == 0 || cur->height == 0) {
        return;
    }
    const std::uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(cur.get());
    // The cursor's position is that of its hot spot: x = 2 with xhot = 5 puts the left edge at -3,
    // and the loops skip the columns outside the picture.
    const int left = cur->x - cur->xhot;
    const int top = cur->y - cur->yhot;
    std::uint32_t* dst = picture.mutablePixels();
    const int stride = static_cast<int>(picture.strideBytes() / 4U);
    for (int cy = 0; cy < cur->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= picture.height()) {
            continue;
        }
        for (int cx = 0; cx < cur->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= picture.width()) {
                continue;
            }
            // Premultiplied ARGB: out = src + dst * (1 - alpha).
            const std::uint32_t s = src[cy * cur->width + cx];
            const std::uint32_t a = s >> 24U;
            if (a == 0) {
                continue;
            }
            std::uint32_t& d = dst[y * stride + x];
            std::uint32_t out = 0xFF000000U;
            for (unsigned shift = 0; shift < 24; shift += 8) {
                const std::uint32_t sc = (s >> shift) & 0xFFU;
                const std::uint32_t dc = (d >> shift) & 0xFFU;
                // With source 64, alpha 128 and 200 underneath: 64 + 200 * 127 / 255 = 64 + 99 =
                // 163. The cap keeps a source brighter than its alpha allows from carrying into
                // the next channel.
                out |= std::min<std::uint32_t>(255U, sc + dc * (255U - a) / 255U) << shift;
            }
            d = out;
        }
    }
}

platform::PictureData XcbScreen::snapshot() {
    int w = 0;
    int h = 0;
    rootSize(w, h);
    if (w <= 0 || h <= 0) {
        return {};
    }
    // A new size needs segments of another length, and it also gives shared memory another chance
    // after grabShared() has turned it off.
    if (lastWidth_ != w || lastHeight_ != h) {
        // Those of the old size are unmapped once their pictures are let go.
        forgetSegments();
        shm_ = chooseSharedMemory(conn_.get(), *screen_, options_.allowFdPassing);
        lastWidth_ = w;
        lastHeight_ = h;
    }
    if (screen_->directColour) {
        // Clients store colours in the map as they allocate them: read it every time.
        followColourMap();
    }
    platform::PictureData picture;
    if (shm_ != SharedMemory::None) {
        picture = grabShared(w, h);
    }
    // Reached when memory is not shared, and also when the shared grab came back empty. If this
    // fails too, the empty picture passes through drawPointer() untouched and is returned.
    if (picture.empty()) {
        picture = grabPlain(w, h);
    }
    if (options_.drawPointer) {
        drawPointer(picture);
    }
    return picture;
}

}  // namespace quenlo::x11
