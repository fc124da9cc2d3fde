/* Test-only, preloaded into the recorder by test_save_safety.sh: every fsync() and fdatasync()
 * takes QUENLO_TEST_FSYNC_DELAY_MS longer, so a save stays "writing" that long (on a real disk
 * another file's sync waits for it too, so Qt's own synced writes are slowed alike). Signals
 * do not cut the delay short: it runs to an absolute deadline. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static void hold_up(void) {
    const char *ms = getenv("QUENLO_TEST_FSYNC_DELAY_MS");
    if (ms == NULL) {
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long delay = atol(ms);
    until.tv_sec += delay / 1000;
    until.tv_nsec += (delay % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    }
    hold_up();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    }
    hold_up();
    return real(fd);
}
