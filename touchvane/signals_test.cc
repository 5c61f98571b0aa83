#include "signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>

namespace {

// The handlers only note: a signal raised outside a wait stays held off,
// and one let in by a wait's mask runs nothing but its note.  The handlers
// stay installed and restart interrupted calls, as BSD signal() has them.
TEST(SignalHandlers, OnlyNoteAndAreHeldOffButForTheWaits) {
  const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGABRT, SIGUSR1};
  struct sigaction previous[std::size(handled)];
  for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], nullptr, &previous[i]);
  sigset_t mask_before, held;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);
  install_signal_handlers();
  sigprocmask(SIG_SETMASK, nullptr, &held);
  for (int number : handled) {
    EXPECT_EQ(sigismember(&held, number), 1) << number << " held off outside the waits";
    EXPECT_EQ(sigismember(mask_during_wait(true), number), 0) << number << " let in";
    EXPECT_EQ(sigismember(mask_during_wait(false), number), number == SIGUSR1 ? 1 : 0) << number;
    struct sigaction action;
    sigaction(number, nullptr, &action);
    EXPECT_NE(action.sa_handler, SIG_DFL) << number;
    EXPECT_NE(action.sa_handler, SIG_IGN) << number;
    EXPECT_TRUE(action.sa_flags & SA_RESTART) << number;
    EXPECT_FALSE(action.sa_flags & (SA_RESETHAND | SA_NODEFER)) << number;
  }

  EXPECT_FALSE(reinit_noted());
  raise(SIGUSR1);
  EXPECT_FALSE(reinit_noted()) << "held off";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
  sigsuspend(mask_during_wait(true));  // as a wait lets it in
  EXPECT_TRUE(reinit_noted());

  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], &previous[i], nullptr);
}

}  // namespace
