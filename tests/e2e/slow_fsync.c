/* Test-only, preloaded into the recorder by test_save_safety.sh: every fsync() takes
 * QUENLO_TEST_FSYNC_DELAY_MS longer, so a save stays "writing" that long. Signals do not cut
 * the delay short: it runs to an absolute deadline. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    }
    const char *ms = getenv("QUENLO_TEST_FSYNC_DELAY_MS");
    if (ms != NULL) {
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
    return real(fd);
}
