/*
 * Checks that a pause bombarded by timer signals still lasts its full length on the monotonic
 * clock.
 */
#include "pause.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <ctime>

namespace {

volatile sig_atomic_t alarms = 0;  // signals that landed during the pause

void count_alarm(int) { alarms = alarms + 1; }

double monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

TEST(PauseMicroseconds, SignalsDoNotShortenIt) {
  struct sigaction action = {};
  action.sa_handler = count_alarm;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // First alarm after 2 ms, then every 2 ms, so a 30 ms pause is interrupted repeatedly.
  itimerval every_2ms = {{0, 2000}, {0, 2000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_2ms, nullptr), 0);

  double start = monotonic_ms();
  pause_microseconds(30000);
  double elapsed = monotonic_ms() - start;

  // The timer stops before the old action returns, as SIGALRM's default action would end the
  // process.
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(alarms, 0);
  EXPECT_GE(elapsed, 30.0);
}

}  // namespace
