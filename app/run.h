// The program from its command line to its exit status: the window, or one recording with none.
#pragma once

#include "app/session.h"

namespace quenlo::app {

// main's body. `bed` is empty but in the test beds.
int run(int argc, char** argv, const TestBed& bed);

}  // namespace quenlo::app
