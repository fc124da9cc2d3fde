// Segments handed out as picture data come back through the picture's deleter, from
// any thread; one is never written while a picture of it lives.
#include "platform/x11/segment_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace quenlo::x11 {
namespace {

// Makes segments from private anonymous memory, so the ring can be tested without an X server. Ids
// count up from 1 and only successful mappings are counted, which lets a test tell a new segment
// from a reused one. Tests pass it by std::ref, so the counts carry on from call to call.
struct Factory {
    std::atomic<int> created{0};
    std::uint32_t nextId = 1;
    std::unique_ptr<Segment> operator()(std::size_t bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            return nullptr;
        }
        ++created;
        return std::make_unique<Segment>(Segment::Kind::Mapped, nextId++, p, bytes);
    }
};

// A picture in flight: owner keeps the segment from being reused, and stamp is the value written
// to its first eight bytes before it was shared.
struct Held {
    std::shared_ptr<const void> owner;
    const std::uint64_t* pixels;
    std::uint64_t stamp;
};

// This thread acquires, stamps and queues segments while two consumers check and drop them. A
// segment reused too early would carry a later stamp than the one its holder expects.
TEST(SegmentRing, reusedOnlyAfterTheLastPictureIsDroppedOnAnyThread) {
    constexpr std::size_t kCapacity = 4;
    constexpr int kGrabs = 3000;
    SegmentRing ring(kCapacity);
    Factory factory;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Held> queue;
    bool done = false;
    std::atomic<int> mismatches{0};

    auto consumer = [&] {
        for (;;) {
            Held h;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return !queue.empty() || done; });
                // Empty here means done is set, so pictures still queued at the end are checked
                // before the thread leaves.
                if (queue.empty()) {
                    return;
                }
                h = std::move(queue.front());
                queue.pop_front();
            }
            // The segment now has two owners, and both go at the end of this pass, outside the
            // lock and on the consumer's thread.
            const std::shared_ptr<const void> copy = h.owner;  // pictures get shared on
            std::this_thread::yield();
            if (*h.pixels != h.stamp) {
                ++mismatches;  // written again while held
            }
        }
    };
    std::thread a(consumer);
    std::thread b(consumer);
    int grabbed = 0;
    // i also advances when acquire fails, so no stamp is used twice; grabbed counts only the
    // shared pictures.
    for (std::uint64_t i = 1; grabbed < kGrabs; ++i) {
        std::unique_ptr<Segment> seg = ring.acquire(4096, std::ref(factory));
        if (!seg) {
            std::this_thread::yield();  // all held: a real grab falls back to a copy
            continue;
        }
        auto* pixels = static_cast<std::uint64_t*>(seg->address);
        *pixels = i;
        if (i % 5 == 0) {
            ring.release(std::move(seg));  // converted into a copy: straight back
            continue;
        }
        Held h{ring.share(std::move(seg)), pixels, i};
        {
            const std::lock_guard lock(m);
            queue.push_back(std::move(h));
        }
        cv.notify_one();
        ++grabbed;
    }
    {
        // Set under the mutex, so a consumer cannot miss it between testing its condition and
        // going to sleep.
        const std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Thousands of grabs from at most four segments show that dropped ones really came back.
    EXPECT_LE(factory.created.load(), static_cast<int>(kCapacity));
}

TEST(SegmentRing, afterResetOldSegmentsAreNotReusedAndHeldOnesStayReadable) {
    Factory factory;
    std::shared_ptr<const void> held;
    const char* heldBytes = nullptr;
    {
        SegmentRing ring(2);
        std::unique_ptr<Segment> first = ring.acquire(64, std::ref(factory));
        std::unique_ptr<Segment> second = ring.acquire(64, std::ref(factory));
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(ring.acquire(64, std::ref(factory))) << "past the capacity";
        std::strcpy(static_cast<char*>(second->address), "kept");
        heldBytes = static_cast<const char*>(second->address);
        // At reset one segment is idle and the other held by a picture; the ids of both must be
        // returned.
        ring.release(std::move(first));
        held = ring.share(std::move(second));

        std::vector<std::uint32_t> ids = ring.reset();  // the screen changed size
        // Sorted so that the check does not depend on the order reset() returns them in.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2}));
        std::unique_ptr<Segment> fresh = ring.acquire(64, std::ref(factory));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->id, 3U) << "an old one was reused";
        ring.release(std::move(fresh));
    }  // the ring goes while a picture still holds a segment
    // heldBytes owns nothing: the memory is still mapped only because held keeps the segment
    // alive.
    EXPECT_STREQ(heldBytes, "kept");
    held.reset();  // unmapped now, without the ring
    // Ids 1, 2 and 3; the acquire refused past the capacity created nothing.
    EXPECT_EQ(factory.created.load(), 3);
}

}  // namespace
}  // namespace quenlo::x11
