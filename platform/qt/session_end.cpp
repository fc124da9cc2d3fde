/*
 * Turns termination signals into an orderly close on the event loop: the handler writes a byte to
 * a pipe, and a socket notifier reads it, runs the close callback and leaves the loop. Separately,
 * an atexit hook finishes saves through whichever object is current. The destructor detaches both
 * paths.
 */
#include "platform/qt/session_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace quenlo::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Shared with the signal handler: only lock-free atomics and a pipe's write end.
std::atomic<int> wakeFd{-1};
std::atomic<bool> asked{false};

std::mutex currentMutex;
SessionEnd* current = nullptr;

void onSignal(int signal) {
    if (asked.exchange(true)) {
        // Asked twice: end now, as the signal would have without us.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // write() may change errno under the code that the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

SessionEnd::SessionEnd(std::function<void()> close, std::function<void()> finishSaves)
    : close_(std::move(close)), finishSaves_(std::move(finishSaves)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        // Set before the handlers go in, so they don't find the descriptor still -1.
        wakeFd = pipe_[1];
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char bytes[16];
            // The pipe is non-blocking, so this ends once it is empty; a byte left behind would
            // wake the notifier again.
            while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
            }
            close_();
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int signal : kSignals) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    // A static initialiser runs once, so later objects reuse the one registration.
    static const bool registered = std::atexit(atExit) == 0;
    static_cast<void>(registered);
    const std::lock_guard lock(currentMutex);
    current = this;
}

SessionEnd::~SessionEnd() {
    {
        const std::lock_guard lock(currentMutex);
        current = nullptr;
    }
    notifier_.reset();
    // Default handling returns before the pipe closes, so a later signal doesn't write to a closed
    // descriptor.
    for (const int signal : kSignals) {
        ::signal(signal, SIG_DFL);
    }
    wakeFd = -1;
    for (int& fd : pipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void SessionEnd::atExit() {
    const std::lock_guard lock(currentMutex);
    if (current != nullptr && current->finishSaves_) {
        current->finishSaves_();
    }
}

}  // namespace quenlo::qt
