/*
 * Reads the wall clock through gettimeofday, in seconds and microseconds.
 */
#include "clock.h"

timeval time_of_day() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}
