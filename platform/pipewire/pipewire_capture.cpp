#include "platform/pipewire/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

// PipeWire's loop calls (pw_loop_add_timer and the like) are macros over GNU statement
// expressions, which GCC takes quietly and clang's checks flag.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

namespace quenlo::pipewire {

struct PipeWireCapture::Stream {
    PipeWireCapture* owner = nullptr;
    std::uint32_t node = 0;
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> logicalSize;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The negotiated format: set and read on the PipeWire thread only.
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::BGRx;
    PicturePool pool;
    // The newest, in native pixels; set on the PipeWire thread, read by others, under the
    // owner's mutex.
    platform::PictureData frame;
    // Frames are copied at most every COPY_INTERVAL; the newest one that came sooner is held
    // (not given back to the compositor) until the timer copies it, so a burst's last
    // frame is never lost when the screen then stands still.
    pw_buffer* held = nullptr;
    std::chrono::steady_clock::time_point lastCopy;
    spa_source* timer = nullptr;
    bool timerArmed = false;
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

    // Shared memory only: no GPU is needed to read the pictures.
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    std::array<const spa_pod*, 2> params{};
    params[0] = objectPod(b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                          SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                          SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes));
    params[1] = objectPod(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                          SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                          SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))));
    pw_stream_update_params(s.stream, params.data(), static_cast<std::uint32_t>(params.size()));
}

// Producers may send far more than the 10 frames a second the stream asks for.
constexpr std::chrono::milliseconds COPY_INTERVAL{100};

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

void onTimer(void* data, std::uint64_t /*expirations*/) {
    auto& s = *static_cast<PipeWireCapture::Stream*>(data);
    s.timerArmed = false;
    s.owner->copyHeld(s);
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
    // 10 frames a second is plenty for a frame every 500 ms, and keeps the copying cheap.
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
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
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
    s->timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), onTimer, s.get());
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
        if (s->timer != nullptr) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), s->timer);
        }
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
    if (s.held != nullptr) {
        pw_stream_queue_buffer(s.stream, s.held);
    }
    s.held = b;
    const auto due = s.lastCopy + COPY_INTERVAL;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        copyHeld(s);
    } else if (!s.timerArmed && s.timer != nullptr) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
        timespec value{static_cast<time_t>(wait.count() / 1000000000),
                       static_cast<long>(wait.count() % 1000000000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), s.timer, &value, nullptr, false);
        s.timerArmed = true;
    }
}

void PipeWireCapture::copyHeld(Stream& s) {
    pw_buffer* b = std::exchange(s.held, nullptr);
    if (b == nullptr) {
        return;
    }
    s.lastCopy = std::chrono::steady_clock::now();
    spa_buffer* buf = b->buffer;
    const spa_data& d = buf->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted =
        (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
        (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
    const int width = s.width;
    const int height = s.height;
    if (!corrupted && d.data != nullptr && d.chunk->size > 0 && width > 0 && height > 0) {
        const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride)
                                                       : static_cast<std::size_t>(width) * 4U;
        const std::size_t needed = d.chunk->offset + stride * static_cast<std::size_t>(height - 1) +
                                   static_cast<std::size_t>(width) * 4U;
        if (needed <= d.maxsize) {
            platform::PictureData frame = s.pool.acquire(width, height);
            copyFrame(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, stride, s.order,
                      frame);
            std::lock_guard lock(mutex_);
            s.frame = std::move(frame);
        }
    }
    pw_stream_queue_buffer(s.stream, b);
    composeAndPublish();
    changed_.notify_all();
}

void PipeWireCapture::composeAndPublish() {
    std::vector<platform::PictureData> frames;
    DesktopLayout layout;
    {
        std::lock_guard lock(mutex_);
        if (!layout_) {
            return;
        }
        layout = *layout_;
        for (const auto& s : streams_) {
            frames.push_back(s->frame);
        }
    }
    // One monitor filling the desktop needs no second copy.
    if (frames.size() == 1 && !frames[0].empty() && frames[0].width() == layout.width &&
        frames[0].height() == layout.height) {
        latest_.publish(frames[0]);
        return;
    }
    platform::PictureData desktop = desktopPool_.acquire(layout.width, layout.height);
    if (desktop.empty()) {
        return;
    }
    compose(layout, frames, desktop);
    latest_.publish(std::move(desktop));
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

bool PipeWireCapture::waitForFrames(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [this] {
                                 if (failed_) {
                                     return true;
                                 }
                                 for (const auto& s : streams_) {
                                     if (s->frame.empty()) {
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
        out.push_back({s->position, s->logicalSize, s->frame.width(), s->frame.height()});
    }
    return out;
}

void PipeWireCapture::fixLayout(DesktopLayout layout) {
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    {
        std::lock_guard lock(mutex_);
        layout_ = std::move(layout);
    }
    composeAndPublish();
    pw_thread_loop_unlock(loop_);
}

}  // namespace quenlo::pipewire
