#include "recording/shaping_worker.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace quenlo::recording {

namespace {
platform::PictureData reduceSafely(Reducer& reducer, const platform::PictureData& picture) {
    try {
        return reducer.shape(picture);
    } catch (const std::exception& e) {
        // Out of memory, say: the frame keeps its time, showing the picture before.
        std::fprintf(stderr, "quenlo: a frame could not be made smaller (%s)\n", e.what());
        return {};
    }
}
}  // namespace

ShapingWorker::ShapingWorker(AnimationEncoder& encoder, std::size_t waitingBytes)
    : encoder_(encoder), waitingLimit_(waitingBytes) {}

ShapingWorker::~ShapingWorker() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ShapingWorker::initialise(const AnimationInfo& info) {
    Job job;
    job.kind = Kind::Initialise;
    job.info = info;
    {
        const std::lock_guard lock(mutex_);
        framesSinceStart_ = 0;
        submit(std::move(job));
    }
    wake_.notify_one();
}

void ShapingWorker::clearFrames() {
    Job job;
    job.kind = Kind::Clear;
    {
        const std::lock_guard lock(mutex_);
        framesSinceStart_ = 0;
        submit(std::move(job));
    }
    wake_.notify_one();
}

void ShapingWorker::shapeWith(std::shared_ptr<Reducer> reducer) { reducer_ = std::move(reducer); }

std::size_t ShapingWorker::addFrame(const FrameInfo& frame, platform::PictureData picture) {
    Job job;
    job.frame = frame;
    job.picture = std::move(picture);
    job.reducer = reducer_;
    std::size_t given = 0;
    {
        const std::lock_guard lock(mutex_);
        // The newest waiting picture gives way, not the one coming: the frames keep the
        // screen's latest state. The one before it is a frame of the same recording, as no
        // other call comes after the newest.
        if (!queue_.empty() && waitingBytes_ + job.picture.sizeBytes() > waitingLimit_) {
            Job& newest = queue_.back();
            if (newest.kind == Kind::Frame && !newest.picture.empty() && framesSinceStart_ >= 2) {
                waitingBytes_ -= newest.picture.sizeBytes();
                newest.picture = {};
                given = 1;
            }
        }
        ++framesSinceStart_;
        submit(std::move(job));
    }
    wake_.notify_one();
    return given;
}

HeldFrames ShapingWorker::hold() {
    Job job;
    job.kind = Kind::Hold;
    HeldFrames held = job.held.get_future().share();
    {
        const std::lock_guard lock(mutex_);
        submit(std::move(job));
    }
    wake_.notify_one();
    return held;
}

void ShapingWorker::finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return idle(); });
}

void ShapingWorker::submit(Job job) {
    const bool reduce = job.kind == Kind::Frame && job.reducer && !job.picture.empty();
    if (idle() && !reduce) {
        forward(job);
        return;
    }
    if (!thread_.joinable() && !refused_) {
        // Started with the first picture to reduce: a recording of the whole screen needs none.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            // Refused (a limit on threads): asked once, told once.
            std::fprintf(stderr, "quenlo: frames are made smaller on the UI thread (%s)\n",
                         e.what());
            refused_ = true;
        }
    }
    if (refused_) {
        // Reduced here, as a tick did before; nothing waits, as no thread ever took a job.
        job.picture = reduceSafely(*job.reducer, job.picture);
        forward(job);
        return;
    }
    waitingBytes_ += job.picture.sizeBytes();
    queue_.push_back(std::move(job));
}

void ShapingWorker::forward(Job& job) {
    switch (job.kind) {
        case Kind::Initialise:
            (void)recording::initialise(encoder_, job.info);
            break;
        case Kind::Clear:
            recording::clearFrames(encoder_);
            break;
        case Kind::Frame:
            recording::addFrame(encoder_, job.frame, job.picture);
            break;
        case Kind::Hold:
            job.held.set_value(encoder_.service ? encoder_.service->holdRecording() : nullptr);
            break;
    }
}

void ShapingWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, with every call handed on
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        waitingBytes_ -= job.picture.sizeBytes();
        busy_ = true;
        if (job.kind == Kind::Frame && job.reducer && !job.picture.empty()) {
            lock.unlock();
            job.picture = reduceSafely(*job.reducer, job.picture);
            lock.lock();
        }
        forward(job);
        job = {};
        busy_ = false;
        if (queue_.empty()) {
            done_.notify_all();
        }
    }
}

}  // namespace quenlo::recording
