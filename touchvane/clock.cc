/*
 * Reads the system's two clocks, cutting monotonic nanoseconds down to whole microseconds.
 */
#include "clock.h"

#include <ctime>

timeval time_of_day() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
