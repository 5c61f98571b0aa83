/*
 * Sleeps in pselect without descriptors against a fixed monotonic deadline, so waits cut short by
 * signals don't lengthen the pause.
 */
#include "pause.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdint>

#include "clock.h"
#include "signals.h"

void pause_microseconds(long microseconds) {
  const int64_t until = monotonic_us() + microseconds;
  for (int64_t left = microseconds; left > 0; left = until - monotonic_us()) {
    // 1500000 becomes 1 s and 500000000 ns.
    timespec limit = {time_t(left / 1000000), long(left % 1000000) * 1000};
    int ready = pselect(0, nullptr, nullptr, nullptr, &limit, mask_during_wait(false));
    if (ready < 0 && errno == EINTR) run_noted_termination();
  }
}
