// The handshake runs inside the SIGUSR1 handler as well as at start-up, on
// top of whatever the main loop was doing: in the middle of a printf, of a
// half-read packet, of a write of an event.  So only async-signal-safe calls
// are made (read, write, nanosleep, sigprocmask and the teardown's), and
// messages are formatted by hand (safe_message.h).
//
// It runs in the handler itself rather than in the loop because a
// termination signal must end the daemon even while a pass waits for an
// acknowledgement that never comes, and that wait is a read that restarts
// after every handler.
#include "handshake.h"

#include <unistd.h>

#include <array>
#include <csignal>

#include "fatal.h"
#include "pause.h"
#include "port.h"
#include "safe_message.h"
#include "teardown.h"

namespace {

// Disable reporting, sample rates 10, 100 and 200, enable reporting.
constexpr std::array<unsigned char, 8> init_sequence = {0xF5, 0xF3, 0x0A, 0xF3,
                                                        0x64, 0xF3, 0xC8, 0xF4};
constexpr unsigned char ack_byte = 0xFA;
constexpr long pause_before_byte_us = 10000;
constexpr int max_passes = 10;

void report_mismatch(unsigned char received) {
  safe_message message = {};
  append_text(message, "panel initialization failed: 0x");
  append_hex_byte(message, received);
  append_text(message, " != 0x");
  append_hex_byte(message, ack_byte);
  append_text(message, "\n");
  write_to_stderr(message);
}

// The pass-through is left as it is: only the panel failed.
[[noreturn]] void give_up_on_panel() {
  tear_down(status_refused, pass_through::leave, "error: failed to initialize panel\n");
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
