/*
 * Runs each routine on its own thread and keeps the handle until that thread can be joined. A
 * worker's last step puts its id on a finished list, from which start() and join() clear out ended
 * threads before join() waits for the rest one by one. One mutex guards both lists.
 */
#include "platform/worker_threads.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

namespace quenlo::platform {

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
