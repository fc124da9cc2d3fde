// The program as the end-to-end tests and benchmarks run it where a desktop cannot be driven
// as a user would: its switches come from the environment, which the program itself never
// reads for them. QUENLO_TEST_PORTAL_HOTKEYS gives an X11 session the portal's hotkeys;
// QUENLO_TEST_RESTORE_TOKEN hands the ScreenCast portal a token the test bed seeded.
#include <QString>
#include <cstdlib>

#include "app/run.h"

int main(int argc, char** argv) {
    quenlo::app::TestBed bed;
    const char* hotkeys = std::getenv("QUENLO_TEST_PORTAL_HOTKEYS");
    bed.portalHotkeys = hotkeys != nullptr && *hotkeys != '\0';
    bed.restoreToken = QString::fromLocal8Bit(std::getenv("QUENLO_TEST_RESTORE_TOKEN"));
    return quenlo::app::run(argc, argv, bed);
}
