#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/worker_threads.h"

namespace quenlo::platform {
namespace {

// Program end waits for every worker, including ones still busy and ones started
// while it waits; finished workers are reaped as new ones start.
TEST(WorkerThreads, JoinWaitsForEveryRoutineStartedBeforeAndDuringIt) {
    std::atomic<int> done{0};
    WorkerThreads threads;
    for (int i = 0; i < 20; ++i) {
        threads.start([&done] { done.fetch_add(1); });
    }
    threads.start([&done, &threads] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        threads.start([&done] { done.fetch_add(1); });
        done.fetch_add(1);
    });
    threads.join();
    EXPECT_EQ(done.load(), 22);
    threads.join();  // nothing left: returns at once
}

}  // namespace
}  // namespace quenlo::platform
