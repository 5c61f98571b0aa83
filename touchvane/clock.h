// The daemon's two clocks.  The port's time rules (how far apart the bytes
// of one packet may be, how long an answer may take) are timed on the
// monotonic clock, which no one sets: the network steps the time of day on
// a terminal, and a step inside a packet would make its bytes look hours
// apart, or never apart at all.  The click emulation keeps the time of day
// for its time stamps.
#pragma once

#include <sys/time.h>

#include <cstdint>

timeval time_of_day();

// Microseconds on CLOCK_MONOTONIC.
int64_t monotonic_us();
