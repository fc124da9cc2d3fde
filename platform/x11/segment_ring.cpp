/*
 * Lends out shared memory segments and takes them back for reuse, up to a fixed number. The
 * bookkeeping sits in a state object held jointly by the ring and the handles from share(), so a
 * handle may outlive the ring. Each reset starts a new generation, and a segment from an earlier
 * one is unmapped on its return instead of being kept.
 */
#include "platform/x11/segment_ring.h"

#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>

namespace quenlo::x11 {

Segment::~Segment() {
    if (address == nullptr) {
        return;
    }
    if (kind == Kind::SysV) {
        shmdt(address);
    } else {
        munmap(address, size);
    }
}

SegmentRing::SegmentRing(std::size_t capacity)
    : state_(std::make_shared<State>()), capacity_(capacity) {}

SegmentRing::~SegmentRing() {
    // Declared before the lock so that it is destroyed after it: the unmapping happens with the
    // mutex already released.
    std::vector<std::unique_ptr<Segment>> unmap;
    const std::lock_guard lock(state_->mutex);
    state_->closed = true;
    unmap.swap(state_->free);
}

void SegmentRing::State::take(std::unique_ptr<Segment> segment) {
    const std::lock_guard lock(mutex);
    if (segment && !closed && segment->generation == generation) {
        free.push_back(std::move(segment));
    }
    // else: one of an old size, or the ring is gone; unmapped here
}

std::unique_ptr<Segment> SegmentRing::acquire(std::size_t bytes, const Create& create) {
    {
        const std::lock_guard lock(state_->mutex);
        auto it = std::find_if(state_->free.begin(), state_->free.end(),
                               [bytes](const auto& s) { return s->size >= bytes; });
        if (it != state_->free.end()) {
            std::unique_ptr<Segment> segment = std::move(*it);
            state_->free.erase(it);
            return segment;
        }
        // The ids count segments in use as well as free ones, so at capacity the answer is null
        // even if a free but too small segment exists.
        if (state_->ids.size() >= capacity_) {
            return nullptr;
        }
    }
    // Only the capturing thread creates segments, so the count cannot change meanwhile.
    std::unique_ptr<Segment> segment = create(bytes);
    if (segment) {
        const std::lock_guard lock(state_->mutex);
        segment->generation = state_->generation;
        state_->ids.push_back(segment->id);
    }
    return segment;
}

void SegmentRing::release(std::unique_ptr<Segment> segment) { state_->take(std::move(segment)); }

std::shared_ptr<const void> SegmentRing::share(std::unique_ptr<Segment> segment) {
    // The deleter holds its own reference to the state, and dropping the last handle returns the
    // segment to the ring.
    return {segment.release(), [state = state_](const void* p) {
                state->take(std::unique_ptr<Segment>(
                    static_cast<Segment*>(const_cast<void*>(p))));  // NOLINT
            }};
}

std::vector<std::uint32_t> SegmentRing::reset() {
    std::vector<std::unique_ptr<Segment>> unmap;
    std::vector<std::uint32_t> ids;
    const std::lock_guard lock(state_->mutex);
    ++state_->generation;
    unmap.swap(state_->free);
    ids.swap(state_->ids);
    // Includes the ids of segments still in use, which the ring no longer counts towards its
    // capacity.
    return ids;
}

}  // namespace quenlo::x11
