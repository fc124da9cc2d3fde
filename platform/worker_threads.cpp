#include "platform/worker_threads.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <new>

namespace quenlo::platform {

std::size_t fitToAddressSpaceLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    // glibc reserves 64 MB of address space for each thread that allocates (an arena of its
    // own): with Qt's threads, the encoder's and a save's, a limit of some hundred MB is
    // taken before a byte is used, and then a save's thread, a frame or the dialog is
    // refused. One arena costs a little contention between threads and no address space.
    ::mallopt(M_ARENA_MAX, 1);
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool addressSpaceLeft(std::size_t bytes, std::size_t& used) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    used = pages * static_cast<std::size_t>(::getpagesize());
    // Reserved, never touched: counts against the limit, costs no memory.
    void* room =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        return false;
    }
    ::munmap(room, bytes);
    return true;
}

std::error_code WorkerThreads::start(std::function<void()> routine) {
    std::lock_guard lock(mutex_);
    reapFinished();
    try {
        running_.emplace_back();  // the list's room first: a started thread is never dropped
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    try {
        // The worker cannot report its id before its handle is stored, because start() still holds
        // the mutex here.
        running_.back() = std::thread([this, routine = std::move(routine)] {
            try {
                routine();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quenlo: a worker ended early: %s\n", e.what());
            }
            std::lock_guard done(mutex_);
            finished_.push_back(std::this_thread::get_id());
        });
    } catch (const std::system_error& e) {
        // No thread began, so the empty slot must go: join() would throw on a std::thread that
        // runs nothing.
        running_.pop_back();
        return e.code();
    } catch (const std::bad_alloc&) {
        running_.pop_back();
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

void WorkerThreads::reapFinished() {
    for (const std::thread::id id : finished_) {
        auto it = std::find_if(running_.begin(), running_.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it != running_.end()) {
            it->join();  // already past its last statement: returns at once
            running_.erase(it);
        }
    }
    finished_.clear();
}

void WorkerThreads::join() {
    for (;;) {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            reapFinished();
            if (running_.empty()) {
                return;
            }
            // Moved out so that the wait below runs without the mutex, which the worker needs to
            // report its end.
            t = std::move(running_.front());
            running_.pop_front();
        }
        const std::thread::id id = t.get_id();
        t.join();
        // Forget its id, so a later thread that reuses it is not taken for finished.
        std::lock_guard lock(mutex_);
        finished_.remove(id);
    }
}

}  // namespace quenlo::platform
