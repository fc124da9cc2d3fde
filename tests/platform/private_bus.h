// A D-Bus daemon of the test's own, for portal clients against stand-in portals. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <csignal>
#include <cstdio>
#include <string>

namespace quenlo::portal {

struct PrivateBus {
    QString address;
    int pid = 0;

    // Starts the daemon; a failure fails the calling test.
    void start() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_NE(out, nullptr);
        char line[512] = {};
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        address = QString::fromUtf8(line).trimmed();
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        pid = std::stoi(line);
        pclose(out);
    }
    void stop() const {
        if (pid > 0) {
            kill(pid, SIGTERM);
        }
    }
};

}  // namespace quenlo::portal
