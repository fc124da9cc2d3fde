// Shared-memory segments that snapshots are taken into and handed out as picture
// data without a copy. A segment handed out comes back through its picture's own
// deleter, from whatever thread drops the last copy, and is written again only
// after that. No xcb in here: XcbScreen creates the segments and tells the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quenlo::x11 {

// One mapping of a segment into this process; unmapped when destroyed.
struct Segment {
    enum class Kind { SysV, Mapped };
    Segment(Kind k, std::uint32_t serverId, void* mapped, std::size_t bytes)
        : kind(k), id(serverId), address(mapped), size(bytes) {}
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    Kind kind;
    std::uint32_t id;  // the server's name for it
    void* address;
    std::size_t size;
    std::uint64_t generation = 0;
};

class SegmentRing {
  public:
    using Create = std::function<std::unique_ptr<Segment>(std::size_t bytes)>;

    explicit SegmentRing(std::size_t capacity);
    // Segments still held by pictures are unmapped when those pictures go.
    ~SegmentRing();
    SegmentRing(const SegmentRing&) = delete;
    SegmentRing& operator=(const SegmentRing&) = delete;

    // A free segment of at least `bytes`, else a new one from `create` while fewer than
    // `capacity` exist, else nothing.
    std::unique_ptr<Segment> acquire(std::size_t bytes, const Create& create);
    // Back to the free list at once (its pixels were copied, or the grab failed).
    void release(std::unique_ptr<Segment> segment);
    // The owner for picture data over the segment: dropping its last copy releases it.
    std::shared_ptr<const void> share(std::unique_ptr<Segment> segment);
    // Forgets every segment: free ones are unmapped now, held ones when let go. Returns the
    // server names of all of them, for the server to let go of its side.
    std::vector<std::uint32_t> reset();

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::unique_ptr<Segment>> free;
        std::vector<std::uint32_t> ids;  // every segment of this generation
        std::uint64_t generation = 1;
        bool closed = false;
        void take(std::unique_ptr<Segment> segment);
    };
    std::shared_ptr<State> state_;
    std::size_t capacity_;
};

}  // namespace quenlo::x11
