#include "platform/worker_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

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

}  // namespace
}  // namespace quenlo::platform
