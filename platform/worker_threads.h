// Threads for save workers. The program keeps no handle to a worker, but the
// process must not end while one is still writing: join() waits for them all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/services.h"

namespace quenlo::platform {

// Under a limit on address space (ulimit -v, prlimit --as): every thread's memory comes from
// one shared malloc arena. Called first in main, before any thread exists. Returns the limit
// in bytes, or 0 when there is none.
std::size_t fitToAddressSpaceLimit();

// Whether `bytes` more of address space can be had now; `used` gets what the process has.
bool addressSpaceLeft(std::size_t bytes, std::size_t& used);

class WorkerThreads final : public Threads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads() override { join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // A routine that throws ends its thread quietly (with a line on stderr), not the program.
    [[nodiscard]] std::error_code start(std::function<void()> routine) override;
    // Waits until every started routine has returned.
    void join();

  private:
    void reapFinished();  // with mutex_ held

    std::mutex mutex_;
    std::list<std::thread> running_;
    std::list<std::thread::id> finished_;
};

}  // namespace quenlo::platform
