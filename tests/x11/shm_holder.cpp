// Stands in for another program's SysV shared memory on the X server's side.
// Usage: shm_holder COUNT BYTES -- PROGRAM ARGS...
// Enters a new IPC namespace, creates COUNT segments of BYTES filled with a known
// pattern, and runs PROGRAM (an X server) in that namespace. On SIGTERM it checks the
// segments, ends PROGRAM, prints "untouched" or what changed, and exits 0 or 1.
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::uint8_t patternByte(std::size_t segment, std::size_t i) {
    return static_cast<std::uint8_t>((i * 31U + segment * 7U + 0x5AU) & 0xFFU);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fputs("usage: shm_holder COUNT BYTES -- PROGRAM ARGS...\n", stderr);
        return 2;
    }
    const auto count = static_cast<std::size_t>(std::atoi(argv[1]));
    const auto bytes = static_cast<std::size_t>(std::atol(argv[2]));
    if (unshare(CLONE_NEWIPC) != 0) {
        std::perror("shm_holder: unshare");
        return 2;
    }
    std::vector<int> ids;
    std::vector<std::uint8_t*> maps;
    for (std::size_t s = 0; s < count; ++s) {
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        void* p = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);  // NOLINT
        if (p == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
            std::perror("shm_holder: shmget/shmat");
            return 2;
        }
        auto* m = static_cast<std::uint8_t*>(p);
        for (std::size_t i = 0; i < bytes; ++i) {
            m[i] = patternByte(s, i);
        }
        ids.push_back(id);
        maps.push_back(m);
    }
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGCHLD);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    const pid_t child = fork();
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
        execvp(argv[4], argv + 4);
        std::perror("shm_holder: exec");
        _exit(127);
    }
    int sig = 0;
    sigwait(&wanted, &sig);
    std::string changed;
    for (std::size_t s = 0; s < count && changed.empty(); ++s) {
        for (std::size_t i = 0; i < bytes; ++i) {
            if (maps[s][i] != patternByte(s, i)) {
                changed =
                    "segment " + std::to_string(ids[s]) + " changed at byte " + std::to_string(i);
                break;
            }
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    for (const int id : ids) {
        shmctl(id, IPC_RMID, nullptr);
    }
    std::printf("%s\n", changed.empty() ? "untouched" : changed.c_str());
    std::fflush(stdout);
    return changed.empty() ? 0 : 1;
}
