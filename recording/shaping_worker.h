// The recorder's encoder calls, kept in the order the UI thread makes them, with the
// pictures of a shaped recording reduced on a thread of their own before they reach the
// encoder: a 4K screen reduced to half costs the UI thread's tick the grab alone, not the
// 35-45 ms of the reduction. Calls with nothing waiting before them, and no reduction to do,
// go to the encoder at once, on the caller's thread, as they always did.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/encoder_service.h"
#include "recording/animation.h"
#include "recording/frame_shape.h"

namespace quenlo::recording {

// What a save writes, once every call made before it was asked for has reached the encoder.
using HeldFrames = std::shared_future<std::shared_ptr<const platform::HeldRecording>>;

class ShapingWorker {
  public:
    // Raw pictures that may wait to be reduced (two 4K pictures, nine 1080p ones; always one
    // besides the one being reduced), as the encoder bounds those waiting to be coded.
    static constexpr std::size_t WAITING_BYTES = std::size_t{80} << 20;

    explicit ShapingWorker(AnimationEncoder& encoder, std::size_t waitingBytes = WAITING_BYTES);
    // Hands every call made to the encoder first: no frame of a recording is left behind.
    ~ShapingWorker();
    ShapingWorker(const ShapingWorker&) = delete;
    ShapingWorker& operator=(const ShapingWorker&) = delete;

    // The encoder's operations (see animation.h), in the order called; from one thread (the
    // UI thread) only.
    void initialise(const AnimationInfo& info);
    void clearFrames();
    // Pictures added from now on are shaped by `reducer` (null: they go as they are).
    void shapeWith(std::shared_ptr<Reducer> reducer);
    // Returns 1 when, to keep the raw pictures waiting within their bound, the newest one
    // waiting gave up its picture (it shows the one before it for its time, as a late tick
    // does), else 0. Never the first frame of a recording, never one a save waits for.
    std::size_t addFrame(const FrameInfo& frame, platform::PictureData picture);
    // The recording frames go into once every call before this one has reached the encoder.
    [[nodiscard]] HeldFrames hold();
    // Waits until every call made so far has reached the encoder.
    void finish();

  private:
    enum class Kind { Initialise, Clear, Frame, Hold };
    struct Job {
        Kind kind = Kind::Frame;
        AnimationInfo info;
        FrameInfo frame;
        platform::PictureData picture;
        std::shared_ptr<Reducer> reducer;
        std::promise<std::shared_ptr<const platform::HeldRecording>> held;
    };

    void run();
    // Hands `job` to the encoder; with mutex_ held, so calls keep their order.
    void forward(Job& job);
    // Queues `job`, or forwards it now when nothing waits before it; with mutex_ held.
    void submit(Job job);
    [[nodiscard]] bool idle() const { return queue_.empty() && !busy_; }

    AnimationEncoder& encoder_;
    const std::size_t waitingLimit_;
    std::shared_ptr<Reducer> reducer_;  // the caller's thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::size_t waitingBytes_ = 0;      // of the raw pictures in queue_
    std::size_t framesSinceStart_ = 0;  // frames submitted since the last initialise or clear
    bool busy_ = false;                 // a job taken from queue_ is not forwarded yet
    bool stopping_ = false;
    bool refused_ = false;  // no thread could be had: pictures are reduced by the caller
    std::thread thread_;    // started with the first picture to reduce
};

}  // namespace quenlo::recording
