// Compiled as a file of recording/ is: the X11 room is below its floor, so this must not build.
#include "platform/x11/pixel_format.h"

int probeX11() { return 0; }
