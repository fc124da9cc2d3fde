// Compiled as a file of recording/ is: the platform's interfaces are within its reach.
#include "platform/services.h"

int probeServices() {
    return quenlo::platform::steadyClock().now().time_since_epoch().count() > 0 ? 1 : 0;
}
