// The time of day for the click emulation's time stamps, on its own so that
// the packet fuzzer can run the emulation on a clock of its own.
#pragma once

#include <sys/time.h>

timeval time_of_day();
