// The handlers run on top of whatever the main loop was doing, so they
// make only async-signal-safe calls (handshake.cc and teardown.cc keep to
// that) and end the process with _exit: stdout is line-buffered, so no
// finished line is lost.
#include "signals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include "fatal.h"
#include "handshake.h"
#include "pid_file.h"
#include "port.h"
#include "teardown.h"

namespace {

constexpr std::array<int, 6> termination_signals = {SIGINT,  SIGTERM, SIGHUP,
                                                    SIGQUIT, SIGCHLD, SIGABRT};

// The handler proper: on_reinit returns a result no one looks at, and the
// interrupted code must find errno as it left it.
void reinit_handler(int signal_number) {
  int saved_errno = errno;
  on_reinit(signal_number);
  errno = saved_errno;
}

// BSD signal(): the handler stays, its own signal waits while it runs, and
// blocking reads and writes resume afterwards.
void install(int signal_number, void (*handler)(int), const sigset_t& blocked) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = blocked;
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : termination_signals) sigaddset(&set, number);
  return set;
}

// Before the handlers proper: only the PID file is ours to clean up.
void on_terminate_during_start_up(int) {
  remove_pid_file();
  end_process_safely(status_failure);
}

}  // namespace

void on_terminate(int) { tear_down(status_failure, pass_through::release); }

void ignore_reinit_until_handlers() { signal(SIGUSR1, SIG_IGN); }

void install_start_up_handlers() {
  sigset_t during_termination = termination_set();
  for (int number : termination_signals) {
    install(number, on_terminate_during_start_up, during_termination);
  }
}

void install_signal_handlers() {
  // The termination handler also holds off the other handled signals, so the
  // clean-up can't be entered twice or raced by a handshake.
  sigset_t during_termination = termination_set();
  sigaddset(&during_termination, SIGUSR1);
  for (int number : termination_signals) install(number, on_terminate, during_termination);
  sigset_t during_reinit;
  sigemptyset(&during_reinit);
  install(SIGUSR1, reinit_handler, during_reinit);
  hold_handshake_to_waits();
}
