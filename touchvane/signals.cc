#include "signals.h"

#include <array>

#include "fatal.h"
#include "handshake.h"
#include "pid_file.h"
#include "teardown.h"

namespace {

constexpr std::array<int, 6> termination_signals = {SIGINT,  SIGTERM, SIGHUP,
                                                    SIGQUIT, SIGCHLD, SIGABRT};

volatile sig_atomic_t termination_came = 0;
volatile sig_atomic_t reinit_came = 0;
bool handlers_proper = false;  // install_signal_handlers has run
bool pid_file_ours = false;    // a termination during start-up removes it

sigset_t waits_with_reinit;     // the mask while a wait lets everything in
sigset_t waits_without_reinit;  // the same with SIGUSR1 held off

void note_termination(int) { termination_came = 1; }
void note_reinit(int) { reinit_came = 1; }

// BSD signal(): the handler stays, and blocking calls resume afterwards.
void install(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Holds off the given signals outside the waits and works out the waits'
// masks from what is held off now.
void hold_off_but_for_waits(const sigset_t& handled) {
  sigset_t held;
  sigprocmask(SIG_BLOCK, &handled, &held);
  waits_with_reinit = held;
  for (int number : termination_signals) sigdelset(&waits_with_reinit, number);
  waits_without_reinit = waits_with_reinit;
  sigdelset(&waits_with_reinit, SIGUSR1);
  sigaddset(&waits_without_reinit, SIGUSR1);
}

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : termination_signals) sigaddset(&set, number);
  return set;
}

[[noreturn]] void terminate_during_start_up() {
  if (pid_file_ours) remove_pid_file();
  end_process(status_failure);
}

}  // namespace

void on_terminate(int) { tear_down(status_failure, pass_through::release); }

void ignore_reinit_until_handlers() { signal(SIGUSR1, SIG_IGN); }

void install_start_up_handlers() {
  for (int number : termination_signals) install(number, note_termination);
  hold_off_but_for_waits(termination_set());
}

void note_pid_file_ours() { pid_file_ours = true; }

void install_signal_handlers() {
  install(SIGUSR1, note_reinit);
  sigset_t handled = termination_set();
  sigaddset(&handled, SIGUSR1);
  for (int number : termination_signals) install(number, note_termination);
  hold_off_but_for_waits(handled);
  run_noted_termination();
  handlers_proper = true;
}

const sigset_t* mask_during_wait(bool reinit_in) {
  return reinit_in ? &waits_with_reinit : &waits_without_reinit;
}

void run_noted_termination() {
  if (!termination_came) return;
  if (!handlers_proper) terminate_during_start_up();
  on_terminate(0);
}

bool reinit_noted() { return reinit_came != 0; }

void forget_noted_reinit() { reinit_came = 0; }

void run_noted_reinit() {
  if (!reinit_came) return;
  reinit_came = 0;
  on_reinit(SIGUSR1);
}
