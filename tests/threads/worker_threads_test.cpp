#include "platform/worker_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlo::platform {
namespace {

// Program end waits for every worker, including ones still busy and ones started
// while it waits; finished workers are reaped as new ones start.
TEST(WorkerThreads, JoinWaitsForEveryRoutineStartedBeforeAndDuringIt) {
    std::atomic<int> done{0};
    WorkerThreads threads;
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(threads.start([&done] { done.fetch_add(1); }));
    }
    ASSERT_FALSE(threads.start([&done, &threads] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(threads.start([&done] { done.fetch_add(1); }));
        done.fetch_add(1);
    }));
    threads.join();
    EXPECT_EQ(done.load(), 22);
    threads.join();  // nothing left: returns at once
}

// Exits 0 when, with no thread to be had, start() says why instead of throwing, and a
// routine that throws ends only its own thread.
[[noreturn]] void startWithoutThreads() {
    // Root is exempt from the process limit: become nobody first.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
        std::_Exit(3);
    }
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
    WorkerThreads threads;
    bool ran = false;
    const std::error_code refused = threads.start([&ran] { ran = true; });
    threads.join();
    std::_Exit(refused.value() == EAGAIN && !ran ? 0 : 1);
}

TEST(WorkerThreads, NoThreadToBeHadIsAnErrorNotAnAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutThreads(), ::testing::ExitedWithCode(0), "");

    WorkerThreads threads;
    ASSERT_FALSE(threads.start([] { throw std::runtime_error("boom"); }));
    threads.join();  // still here
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SHADOW_MEMORY = true;  // terabytes of address space, far beyond any limit
#else
constexpr bool SHADOW_MEMORY = false;
#endif

// Exits 0 when, under an address-space limit with room for a dozen thread stacks and 40 MB
// more, a dozen workers that each allocate all start (a malloc arena of a thread's own would
// take 64 MB of the room), and the room left is told right.
[[noreturn]] void startUnderAnAddressSpaceLimit() {
    constexpr std::size_t MB = std::size_t{1} << 20;
    constexpr int WORKERS = 12;
    pthread_attr_t defaults{};
    std::size_t stack = 0;
    if (::pthread_getattr_default_np(&defaults) != 0 ||
        ::pthread_attr_getstacksize(&defaults, &stack) != 0) {
        std::_Exit(4);
    }
    std::size_t used = 0;
    addressSpaceLeft(0, used);
    // Room for the stacks (with their guard pages) and 40 MB, less than one arena.
    const rlimit limit{used + WORKERS * (stack + MB) + 40 * MB, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0 || fitToAddressSpaceLimit() != limit.rlim_cur) {
        std::_Exit(2);
    }
    if (!addressSpaceLeft(16 * MB, used) || addressSpaceLeft(limit.rlim_cur, used)) {
        std::_Exit(3);
    }
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> allocated;  // kept, so no allocation is left out
    WorkerThreads threads;
    bool refused = false;
    for (int i = 0; i < WORKERS && !refused; ++i) {
        refused = static_cast<bool>(threads.start([&] {
            auto some = std::make_unique<char[]>(4096);
            {
                const std::lock_guard lock(mutex);
                allocated.push_back(std::move(some));
            }
            started.fetch_add(1);
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }));
        while (!refused && started.load() <= i) {
            std::this_thread::yield();
        }
    }
    release = true;
    threads.join();
    std::_Exit(!refused && started.load() == WORKERS ? 0 : 1);
}

TEST(WorkerThreads, UnderAnAddressSpaceLimitThreadsShareOneArena) {
    if (SHADOW_MEMORY) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit any address-space limit";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenlo::platform
