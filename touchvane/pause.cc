/*
 * Sleeps with nanosleep, resuming with the time left after each signal.
 */
#include "pause.h"

#include <cerrno>
#include <ctime>

void pause_microseconds(long microseconds) {
  timespec left = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
