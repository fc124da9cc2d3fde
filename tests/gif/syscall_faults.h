// Makes one system call fail in this process from now on, as a file system or a policy that
// refuses it would. For a forked child (a death test), since there is no way back.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>

namespace quenlo::gif::test {

// Calls `nr` fail with `error`; with `flag` set, only those whose argument `arg` has one of
// its bits. Applies to the calling thread (and threads it starts later).
inline bool failSyscall(int nr, int error, int arg = 0, std::uint32_t flag = 0) {
    constexpr std::uint32_t kFail = SECCOMP_RET_ERRNO;
    const auto argLow = static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                   8 * static_cast<std::size_t>(arg));
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow),
        // No flag given: every call fails (the test below always takes the jump).
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag == 0 ? 0xFFFFFFFFU : flag, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JA, flag == 0 ? 0U : 1U, 0, 0),
        BPF_STMT(BPF_RET | BPF_K, kFail | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace quenlo::gif::test
