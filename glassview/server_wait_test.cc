#include "server_wait.h"

#include <gtest/gtest.h>

namespace {

constexpr gint64 s = G_TIME_SPAN_SECOND;

TEST(StallWait, CountsWallClockTimeFromTheFirstWaitWithoutData) {
  // (stalled since, now, the library's wait) -> the wait allowed; 0 ends.
  struct row {
    gint64 since, now, most, wait;
  } rows[] = {
      {0, 100 * s, s / 10, s / 10},  // no stall yet: the library's wait
      {100 * s, 100 * s, s / 10, s / 10}, {100 * s, 159 * s, s / 10, s / 10},  // 59 s into a stall
      {100 * s, 160 * s - 5, s / 10, 5},  // the last microseconds of it
      {100 * s, 160 * s, s / 10, 0},      // a minute: ends
      {100 * s, 500 * s, s / 10, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(stall_wait_us(r.since, r.now, r.most), r.wait) << r.since << " " << r.now;
}

}  // namespace
