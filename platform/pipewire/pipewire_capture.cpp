#include "platform/pipewire/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace quenlo::pipewire {

struct PipeWireCapture::Stream {
    PipeWireCapture* owner = nullptr;
    std::uint32_t node = 0;
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> logicalSize;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The negotiated format and the newest buffer, kept from the compositor until a newer one
    // comes: the PipeWire thread's, read by the UI thread under the loop's lock.
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::BGRx;
    pw_buffer* held = nullptr;
    bool fresh = false;  // held came after the last picture was composed
    // The size of the frames it delivers, once one came; under the owner's mutex.
    std::optional<std::pair<int, int>> delivered;
};

namespace {

// An object pod of `type` and `id` with the key/value pairs that follow (spa's own macro
// for this is a GNU statement expression).
template <typename... Properties>
const spa_pod* objectPod(spa_pod_builder& b, std::uint32_t type, std::uint32_t id,
                         Properties... properties) {
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, type, id);
    spa_pod_builder_add(&b, properties..., 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

// Where a buffer's pixels lie, if it holds a whole frame of the negotiated format.
std::optional<FrameView> viewOf(const pw_buffer* b, int width, int height, PixelOrder order) {
    const spa_buffer* buf = b->buffer;
    const spa_data& d = buf->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted =
        (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
        (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
    if (corrupted || d.data == nullptr || d.chunk->size == 0 || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride)
                                                   : static_cast<std::size_t>(width) * 4U;
    const std::size_t needed = d.chunk->offset + stride * static_cast<std::size_t>(height - 1) +
                               static_cast<std::size_t>(width) * 4U;
    if (needed > d.maxsize) {
        return std::nullopt;
    }
    return FrameView{static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, stride, order,
                     width, height};
}

// The compositor's buffer stays in its memory; once read, this process lets go of its view of
// those pages rather than keep a copy of every buffer of the pool resident.
void releasePages(const pw_buffer* b) {
    const spa_data& d = b->buffer->datas[0];
    if (d.type != SPA_DATA_MemFd || d.data == nullptr) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(d.data) & ~(page - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(d.data) + d.maxsize + page - 1) & ~(page - 1);
    // Within PipeWire's own shared mapping of the descriptor, which starts and ends on pages.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);  // NOLINT
}

// Initialises the PipeWire library once per process; it is never torn down, since
// pw_deinit() would break any other user in the process.
void initOnce() {
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<PipeWireCapture::Stream*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    s.width = static_cast<int>(info.size.width);
    s.height = static_cast<int>(info.size.height);
    s.order = (info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA)
                  ? PixelOrder::RGBx
                  : PixelOrder::BGRx;

    // Shared memory only: no GPU is needed to read the pictures. One buffer is kept while the
    // compositor fills the others, and few are needed: a frame is read at most twice a second.
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    std::array<const spa_pod*, 2> params{};
    params[0] = objectPod(b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                          SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 3, 16),
                          SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes));
    params[1] = objectPod(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                          SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                          SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))));
    pw_stream_update_params(s.stream, params.data(), static_cast<std::uint32_t>(params.size()));
}

void onProcess(void* data) {
    auto& s = *static_cast<PipeWireCapture::Stream*>(data);
    s.owner->onFrame(s);
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& s = *static_cast<PipeWireCapture::Stream*>(data);
    if (s.held == buffer) {
        s.held = nullptr;  // renegotiated: it is gone
    }
}

void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
    auto& s = *static_cast<PipeWireCapture::Stream*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        std::fprintf(stderr, "quenlo: the screen cast stream of node %u ended%s%s\n", s.node,
                     error != nullptr ? ": " : "", error != nullptr ? error : "");
        s.owner->onFailure();
    }
}

constexpr pw_stream_events STREAM_EVENTS = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    e.remove_buffer = onRemoveBuffer;
    return e;
}();

const spa_pod* formatOffer(spa_pod_builder& b) {
    // 10 frames a second is plenty for a frame every 500 ms, and keeps the compositor's work
    // small (though some send as fast as the screen changes).
    spa_rectangle size{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction rate{0, 1};
    spa_fraction maxRate{10, 1};
    spa_fraction minMaxRate{1, 1};
    spa_fraction maxMaxRate{1000, 1};
    return objectPod(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minMaxRate, &maxMaxRate));
}

// When the compositor took the frame in `b`, arriving at `arrived`. Buffers carry the time in
// CLOCK_MONOTONIC nanoseconds (steady_clock's clock here); one missing, or not from the few
// seconds before, counts as taken on arrival.
std::chrono::steady_clock::time_point takenAt(const pw_buffer* b,
                                              std::chrono::steady_clock::time_point arrived) {
    constexpr std::chrono::seconds kPlausible{5};
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header == nullptr || header->pts <= 0) {
        return arrived;
    }
    const std::chrono::steady_clock::time_point taken{std::chrono::nanoseconds(header->pts)};
    return taken <= arrived && arrived - taken <= kPlausible ? taken : arrived;
}

// The newest buffer waiting; older ones go straight back.
pw_buffer* newestBuffer(pw_stream* stream) {
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(stream, newest);
        }
        newest = next;
    }
    return newest;
}

}  // namespace

PipeWireCapture::PipeWireCapture(const std::vector<Remote>& remotes) {
    initOnce();
    loop_ = pw_thread_loop_new("quenlo-cast", nullptr);
    if (loop_ == nullptr) {
        return;
    }
    // No locking of the buffers into memory: a frame is read twice a second at most, and a
    // locked buffer would stay resident in this process for as long as the cast is open.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new("mem.allow-mlock", "false", nullptr), 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        return;
    }
    pw_thread_loop_lock(loop_);
    for (const Remote& remote : remotes) {
        // The core takes over the descriptor it is given: give it a copy of ours.
        pw_core* core =
            pw_context_connect_fd(context_, fcntl(remote.fd.get(), F_DUPFD_CLOEXEC, 3), nullptr, 0);
        if (core == nullptr) {
            failed_ = true;
            break;
        }
        cores_.push_back(core);
        for (const StreamRequest& r : remote.streams) {
            if (!connectStream(core, r)) {
                failed_ = true;
                break;
            }
        }
    }
    pw_thread_loop_unlock(loop_);
}

bool PipeWireCapture::connectStream(pw_core* core, const StreamRequest& r) {
    auto s = std::make_unique<Stream>();
    s->owner = this;
    s->node = r.node;
    s->position = r.position;
    s->logicalSize = r.logicalSize;
    s->stream = pw_stream_new(core, "quenlo",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s->stream == nullptr) {
        return false;
    }
    pw_stream_add_listener(s->stream, &s->listener, &STREAM_EVENTS, s.get());
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const spa_pod* offer = formatOffer(b);
    // A cast's node never comes back: when its producer goes (the desktop ended the cast, its
    // portal backend died), the session manager is to end this stream rather than keep it
    // waiting for a new target, so that onStateChanged hears of it.
    const int rc = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, r.node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT),
        &offer, 1);
    streams_.push_back(std::move(s));
    return rc >= 0;
}

PipeWireCapture::~PipeWireCapture() {
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    for (auto& s : streams_) {
        if (s->stream != nullptr) {
            spa_hook_remove(&s->listener);
            pw_stream_destroy(s->stream);
        }
    }
    for (pw_core* core : cores_) {
        pw_core_disconnect(core);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

void PipeWireCapture::onFrame(Stream& s) {
    pw_buffer* b = newestBuffer(s.stream);
    if (b == nullptr) {
        return;
    }
    if (!viewOf(b, s.width, s.height, s.order)) {
        pw_stream_queue_buffer(s.stream, b);  // the one held before stays the newest picture
        return;
    }
    if (s.held != nullptr) {
        pw_stream_queue_buffer(s.stream, s.held);
    }
    s.held = b;
    s.fresh = true;

    {
        std::lock_guard lock(mutex_);
        s.delivered = std::pair{s.width, s.height};
        const auto now = std::chrono::steady_clock::now();
        newestFrame_ = FrameTimes{takenAt(b, now), now};
    }
    changed_.notify_all();
}

platform::PictureData PipeWireCapture::newest() {
    if (loop_ == nullptr) {
        return {};
    }
    pw_thread_loop_lock(loop_);
    bool fresh = false;
    std::vector<FrameView> views;
    for (const auto& s : streams_) {
        fresh = fresh || s->fresh;
        std::optional<FrameView> view;
        if (s->held != nullptr) {
            view = viewOf(s->held, s->width, s->height, s->order);
        }
        views.push_back(view.value_or(FrameView{}));
    }
    if (layout_ && (fresh || latest_.empty()) &&
        std::any_of(views.begin(), views.end(), [](const FrameView& v) { return v.pixels; })) {
        platform::PictureData desktop = desktopPool_.acquire(layout_->width, layout_->height);
        if (!desktop.empty()) {
            compose(*layout_, views, desktop);
            latest_ = std::move(desktop);
        }
        for (const auto& s : streams_) {
            s->fresh = false;
            if (s->held != nullptr) {
                releasePages(s->held);
            }
        }
    }
    platform::PictureData picture = latest_;
    pw_thread_loop_unlock(loop_);
    return picture;
}

void PipeWireCapture::onFailure() {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    changed_.notify_all();
}

bool PipeWireCapture::healthy() const {
    std::lock_guard lock(mutex_);
    return started() && !failed_;
}

std::optional<FrameTimes> PipeWireCapture::newestFrame() const {
    std::lock_guard lock(mutex_);
    return newestFrame_;
}

bool PipeWireCapture::waitForFrames(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [this] {
                                 if (failed_) {
                                     return true;
                                 }
                                 for (const auto& s : streams_) {
                                     if (!s->delivered) {
                                         return false;
                                     }
                                 }
                                 return true;
                             }) &&
           !failed_ && !streams_.empty();
}

std::vector<Monitor> PipeWireCapture::monitors() const {
    std::lock_guard lock(mutex_);
    std::vector<Monitor> out;
    for (const auto& s : streams_) {
        const auto [width, height] = s->delivered.value_or(std::pair{0, 0});
        out.push_back({s->position, s->logicalSize, width, height});
    }
    return out;
}

void PipeWireCapture::fixLayout(DesktopLayout layout) {
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    layout_ = std::move(layout);
    latest_ = {};
    pw_thread_loop_unlock(loop_);
}

}  // namespace quenlo::pipewire
