// Threads for save workers. The program keeps no handle to a worker, but the
// process must not end while one is still writing: join() waits for them all.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/services.h"

namespace quenlo::platform {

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
