#include "signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>

namespace {

// What BSD signal() gives, plus what keeps the exit paths single: a
// termination handler holds off every handled signal, the handshake only its
// own, so that a termination signal still ends a handshake that waits.
TEST(SignalHandlers, StayInstalledRestartCallsAndBlockTheRightSignals) {
  const int termination[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGABRT};
  const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGABRT, SIGUSR1};
  struct sigaction previous[std::size(handled)];
  for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], nullptr, &previous[i]);
  sigset_t mask_before, mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);
  install_signal_handlers();
  sigprocmask(SIG_SETMASK, &mask_before, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR1), 1) << "held off but for the waits for the port";
  for (int number : handled) {
    struct sigaction action;
    sigaction(number, nullptr, &action);
    EXPECT_NE(action.sa_handler, SIG_DFL) << number;
    EXPECT_NE(action.sa_handler, SIG_IGN) << number;
    EXPECT_TRUE(action.sa_flags & SA_RESTART) << number;
    EXPECT_FALSE(action.sa_flags & (SA_RESETHAND | SA_NODEFER)) << number;
    for (int other : termination) {
      EXPECT_EQ(sigismember(&action.sa_mask, other), number == SIGUSR1 ? 0 : 1)
          << number << " while " << other;
    }
    if (number != SIGUSR1) {
      EXPECT_EQ(sigismember(&action.sa_mask, SIGUSR1), 1) << number;
    }
  }
  for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], &previous[i], nullptr);
}

}  // namespace
