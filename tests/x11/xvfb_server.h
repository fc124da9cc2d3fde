// A private Xvfb for tests, on a display number the server picks itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quenlo::x11::testing {

// Spawns an Xvfb process in the constructor and blocks until it reports its display number over
// one pipe, while a second pipe collects the child's standard output. The destructor calls stop(),
// which terminates the child, drains that output and reaps the process. Construction throws
// nothing on a failed start, so callers check display() before using name().
class XvfbServer {
  public:
    // `prefix` runs first and is handed the Xvfb command line (e.g. shm_holder ... --).
    explicit XvfbServer(const std::vector<std::string>& screenArgs,
                        std::vector<std::string> prefix = {}) {
        int ready[2];
        int out[2];
        if (pipe(ready) != 0 || pipe(out) != 0) {
            return;
        }
        std::vector<std::string> args = std::move(prefix);
        for (const char* a : {"Xvfb", "-displayfd"}) {
            args.emplace_back(a);
        }
        // The child inherits this descriptor under the same number, so the number can be passed as
        // text.
        args.push_back(std::to_string(ready[1]));
        args.insert(args.end(), screenArgs.begin(), screenArgs.end());
        for (const char* a : {"-noreset", "-ac"}) {
            args.emplace_back(a);
        }
        // These pointers refer into the strings of args, which must not change until the spawn is
        // done.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write ends closed, reads reach end of file once the child side exits.
        close(ready[1]);
        close(out[1]);
        out_ = out[0];
        pollfd p{ready[0], POLLIN, 0};
        std::string number;
        char c = 0;
        // The 10-second limit applies to each byte; reading '9', '9', newline gives display 99.
        while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (!number.empty()) {
            display_ = std::stoi(number);
        }
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // -1 when the server did not start.
    [[nodiscard]] int display() const { return display_; }
    // Display 99 with screen 0 gives ":99.0".
    [[nodiscard]] std::string name(int screen = 0) const {
        std::string out(":");
        out += std::to_string(display_);
        out += '.';
        out += std::to_string(screen);
        return out;
    }

    // Ends the server (through its prefix); returns what the prefix printed.
    std::string stop() {
        std::string printed;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            char buf[256];
            ssize_t n = 0;
            // Draining before waitpid keeps a child from blocking on a full pipe and never
            // exiting.
            while ((n = read(out_, buf, sizeof buf)) > 0) {
                printed.append(buf, static_cast<std::size_t>(n));
            }
            waitpid(pid_, nullptr, 0);
            // A later call, such as the destructor's, then signals nothing and returns an empty
            // string.
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        return printed;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int display_ = -1;
};

}  // namespace quenlo::x11::testing
