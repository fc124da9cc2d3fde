#include "platform/x11/xcb_screen.h"

#include "platform/x11/xcb_reply.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quenlo::x11 {

namespace {

// Pixels of a 24-bit root come as 32-bit words 0x00RRGGBB; the format our pictures use.
bool rootIsTrueColour32(xcb_connection_t* c, std::uint8_t depth) {
    if (depth != 24 && depth != 32) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            return it.data->bits_per_pixel == 32;
        }
    }
    return false;
}

}  // namespace

struct XcbScreen::Segment {
    xcb_connection_t* conn = nullptr;
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    std::size_t size = 0;

    ~Segment() {
        if (id != 0) {
            xcb_shm_detach(conn, id);
            xcb_flush(conn);
        }
        if (address != nullptr) {
            shmdt(address);
        }
    }
};

XcbConnection connectToDisplay(const char* display, std::string& error) {
    if (display == nullptr) {
        display = std::getenv("DISPLAY");
    }
    if (display == nullptr || *display == '\0') {
        error = "no X display: DISPLAY is not set";
        return {};
    }
    XcbConnection conn(xcb_connect(display, nullptr));
    if (!conn || xcb_connection_has_error(conn.get()) != 0) {
        error = std::string("cannot open the X display \"") + display + "\"";
        return {};
    }
    return conn;
}

XcbScreen::XcbScreen(XcbConnection connection, bool drawPointer)
    : conn_(std::move(connection)), drawPointer_(drawPointer) {
    xcb_connection_t* c = conn_.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root_ = screen->root;
    rootDepth_ = screen->root_depth;

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    shmAvailable_ = shm != nullptr && shm->present != 0 && rootIsTrueColour32(c, rootDepth_);

    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes != nullptr && fixes->present != 0) {
        // XFixes answers cursor requests only after the client has said which version it speaks.
        Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        xfixesAvailable_ = v != nullptr && v->major_version >= 1;
    }
}

XcbScreen::~XcbScreen() = default;

void XcbScreen::rootSize(int& w, int& h) const {
    // Asked every time: the resolution may change while the program runs.
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(conn_.get(), xcb_get_geometry(conn_.get(), root_), nullptr));
    w = g ? g->width : 0;
    h = g ? g->height : 0;
}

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

bool XcbScreen::ensureSegment(std::size_t bytes) {
    if (segment_ && segment_->size >= bytes) {
        return true;
    }
    segment_.reset();
    auto seg = std::make_unique<Segment>();
    seg->conn = conn_.get();
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        return false;
    }
    seg->address = shmat(shmid, nullptr, SHM_RDONLY);
    if (seg->address == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        seg->address = nullptr;
        shmctl(shmid, IPC_RMID, nullptr);
        return false;
    }
    seg->id = xcb_generate_id(conn_.get());
    xcb_void_cookie_t ck =
        xcb_shm_attach_checked(conn_.get(), seg->id, static_cast<std::uint32_t>(shmid), 1);
    Reply<xcb_generic_error_t> err(xcb_request_check(conn_.get(), ck));
    // Marked for removal at once: the segment goes away with the last detach, even after a crash.
    shmctl(shmid, IPC_RMID, nullptr);
    if (err) {
        seg->id = 0;
        return false;
    }
    seg->size = bytes;
    segment_ = std::move(seg);
    return true;
}

platform::PictureData XcbScreen::takeBuffer(int w, int h) {
    constexpr std::size_t kPoolSize = 6;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::shared_ptr<std::uint32_t[]> buffer;
    for (auto& held : pool_) {
        if (held.use_count() == 1 && held.get() != nullptr) {
            buffer = held;
            break;
        }
    }
    if (!buffer) {
        buffer = std::make_shared_for_overwrite<std::uint32_t[]>(count);
        if (pool_.size() < kPoolSize) {
            pool_.push_back(buffer);
        }
    }
    const std::uint32_t* raw = buffer.get();
    return {w, h, static_cast<std::size_t>(w) * 4U, raw, std::move(buffer)};
}

platform::PictureData XcbScreen::grabShared(int w, int h) {
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4U;
    if (!ensureSegment(bytes)) {
        return {};
    }
    xcb_generic_error_t* rawErr = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        conn_.get(),
        xcb_shm_get_image(conn_.get(), root_, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_->id, 0),
        &rawErr));
    Reply<xcb_generic_error_t> err(rawErr);
    if (!reply || err) {
        return {};
    }
    platform::PictureData picture = takeBuffer(w, h);
    std::memcpy(picture.mutablePixels(), segment_->address, bytes);
    return picture;
}

platform::PictureData XcbScreen::grabPlain(int w, int h) {
    xcb_generic_error_t* rawErr = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        conn_.get(),
        xcb_get_image(conn_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U),
        &rawErr));
    Reply<xcb_generic_error_t> err(rawErr);
    if (!reply || err || !rootIsTrueColour32(conn_.get(), reply->depth)) {
        return {};
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4U;
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        return {};
    }
    platform::PictureData picture = takeBuffer(w, h);
    std::memcpy(picture.mutablePixels(), xcb_get_image_data(reply.get()), bytes);
    return picture;
}

void XcbScreen::drawPointer(platform::PictureData& picture) {
    if (!xfixesAvailable_ || picture.empty()) {
        return;
    }
    Reply<xcb_xfixes_get_cursor_image_reply_t> cur(xcb_xfixes_get_cursor_image_reply(
        conn_.get(), xcb_xfixes_get_cursor_image(conn_.get()), nullptr));
    if (!cur || cur->width == 0 || cur->height == 0) {
        return;
    }
    const std::uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(cur.get());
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
    if (lastWidth_ != w || lastHeight_ != h) {
        pool_.clear();  // buffers of the old size are freed once their holders let go
        lastWidth_ = w;
        lastHeight_ = h;
    }
    platform::PictureData picture;
    if (shmAvailable_) {
        picture = grabShared(w, h);
    }
    if (picture.empty()) {
        picture = grabPlain(w, h);
    }
    if (drawPointer_) {
        drawPointer(picture);
    }
    return picture;
}

}  // namespace quenlo::x11
