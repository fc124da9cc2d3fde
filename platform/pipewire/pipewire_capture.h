// The pictures of a screen cast: one PipeWire stream per monitor. PipeWire's thread only keeps
// each stream's newest buffer (the one before goes back to the compositor) and copies nothing:
// compositors send far more frames than a recording keeps. The picture a tick takes is copied
// out of those buffers then, once per new frame, and taken again while the screen stands still.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files/unique_fd.h"
#include "platform/picture_data.h"
#include "platform/pipewire/frame_handover.h"
#include "platform/pipewire/frame_times.h"
#include "platform/pipewire/monitor_layout.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace quenlo::pipewire {

struct StreamRequest {
    std::uint32_t node = 0;
    // From the portal, for the layout.
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> logicalSize;
};

// One PipeWire connection (a portal session's) and the streams it carries.
struct Remote {
    files::UniqueFd fd;
    std::vector<StreamRequest> streams;
};

class PipeWireCapture {
  public:
    // Connects to each remote and to one stream per node, in the order given. There is no
    // picture until fixLayout(). Check started().
    explicit PipeWireCapture(const std::vector<Remote>& remotes);
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    [[nodiscard]] bool started() const { return loop_ != nullptr && !cores_.empty(); }
    // Waits until every stream has delivered a frame; false when `limit` passed first or a
    // stream failed.
    bool waitForFrames(std::chrono::milliseconds limit);
    // The monitors as seen so far (pixel sizes from their first frames).
    [[nodiscard]] std::vector<Monitor> monitors() const;
    // Fixes where each stream's pictures go and the size of the whole-desktop picture.
    void fixLayout(DesktopLayout layout);
    // The newest whole-desktop picture, copied out of the streams' newest buffers if one came
    // since the last call; empty before the first. Called on one thread (the UI thread).
    [[nodiscard]] platform::PictureData newest();
    // False once a stream has failed or the connection ended.
    [[nodiscard]] bool healthy() const;
    // When the newest frame of any stream was taken and arrived; none before the first.
    [[nodiscard]] std::optional<FrameTimes> newestFrame() const;

    struct Stream;  // one monitor's stream; public for PipeWire's C callbacks

    // Called on the PipeWire thread.
    void onFrame(Stream& stream);
    void onFailure();

  private:
    bool connectStream(pw_core* core, const StreamRequest& request);  // loop locked

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    std::vector<pw_core*> cores_;
    std::vector<std::unique_ptr<Stream>> streams_;

    mutable std::mutex mutex_;  // guards failed_, newestFrame_ and each stream's `delivered`
    std::condition_variable changed_;
    bool failed_ = false;
    std::optional<FrameTimes> newestFrame_;

    // The UI thread's, under the loop's lock (the PipeWire thread never reads them).
    std::optional<DesktopLayout> layout_;
    PicturePool desktopPool_;
    platform::PictureData latest_;
};

}  // namespace quenlo::pipewire
