// Everything here runs inside signal handlers as well as at start-up, on
// top of whatever the main loop was doing: in the middle of a printf, of a
// half-read packet, of a write of an event.  So only async-signal-safe calls
// are made (read, write, nanosleep, stat, unlink, ioctl, close,
// sigprocmask, _exit), messages are formatted by hand (safe_message.h), and
// the process ends with _exit: stdout is line-buffered, so no finished line
// is lost.
//
// The work is done in the handlers themselves rather than handed to the
// loop, because a termination signal must end the daemon even while the
// handshake waits for an acknowledgement that never comes, and that wait is
// a read that restarts after every handler.
#include "panel.h"

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "pause.h"
#include "pid_file.h"
#include "port.h"
#include "safe_message.h"
#include "state.h"

namespace {

// Disable reporting, sample rates 10, 100 and 200, enable reporting.
constexpr std::array<unsigned char, 8> init_sequence = {0xF5, 0xF3, 0x0A, 0xF3,
                                                        0x64, 0xF3, 0xC8, 0xF4};
constexpr unsigned char ack_byte = 0xFA;
constexpr long pause_before_byte_us = 10000;
constexpr int max_passes = 10;

constexpr std::array<int, 6> termination_signals = {SIGINT,  SIGTERM, SIGHUP,
                                                    SIGQUIT, SIGCHLD, SIGABRT};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : termination_signals) sigaddset(&set, number);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Clean-up runs once: from here on no other handler may start on top of it
// (a second termination signal would destroy the pointer twice, a SIGUSR1
// would talk to a port that is being closed).
void block_handled_signals() {
  sigset_t set = handled_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void report_mismatch(unsigned char received) {
  safe_message message = {};
  append_text(message, "panel initialization failed: 0x");
  append_hex_byte(message, received);
  append_text(message, " != 0x");
  append_hex_byte(message, ack_byte);
  append_text(message, "\n");
  write_to_stderr(message);
}

void destroy_touch_device() {
  if (ioctl(uinput_fd, UI_DEV_DESTROY) < 0) {
    perror_safely("error: ioctl", errno);
    _exit(1);
  }
}

[[noreturn]] void give_up_on_panel() {
  block_handled_signals();
  print_safely("error: failed to initialize panel\n");
  remove_pid_file();
  destroy_touch_device();
  close(uinput_fd);
  close(serial_fd);
  _exit(-1);
}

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

}  // namespace

bool init_panel() {
  bool acknowledged = true;
  for (unsigned char command : init_sequence) {
    pause_microseconds(pause_before_byte_us);
    // A lost byte shows up as a missing acknowledgement.
    [[maybe_unused]] ssize_t ignored = write(serial_fd, &command, 1);
    unsigned char answer = read_port_byte();
    if (answer != ack_byte) {
      report_mismatch(answer);
      acknowledged = false;
    }
  }
  return acknowledged;
}

bool on_reinit(int) {
  // At start-up this runs outside a handler; a SIGUSR1 then waits until the
  // pass in progress is over, as it does inside the handler, instead of
  // starting a second handshake within the first.
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &previous);
  for (int pass = 0; pass < max_passes; ++pass) {
    if (init_panel()) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      return true;
    }
  }
  give_up_on_panel();
}

void on_terminate(int) {
  block_handled_signals();
  remove_pid_file();
  destroy_touch_device();
  close(uinput_fd);
  close(serial_fd);
  _exit(1);
}

void install_signal_handlers() {
  // The termination handler also holds off the other handled signals, so the
  // clean-up can't be entered twice or raced by a handshake.
  sigset_t during_termination = handled_signals();
  for (int number : termination_signals) install(number, on_terminate, during_termination);
  sigset_t during_reinit;
  sigemptyset(&during_reinit);
  install(SIGUSR1, reinit_handler, during_reinit);
}
