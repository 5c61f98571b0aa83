// The handshake runs in normal context: at start-up, and for SIGUSR1 at a
// wait of the packet loop or of a mouse command, between two bytes
// (signals.h).  It reads the port through the one reader (line.h) and
// gives every byte that is no answer to the packet loop's framing at once
// (take_port_byte), so the loop and the mouse's decoder see those bytes
// with the framing state they have: there is no second framing here.
//
// The panel may be reporting when a pass begins: a finger on the panel
// means a packet every few milliseconds, and reporting stops only once the
// panel has taken 0xF5.  So a pass takes for answers only what can be one:
// bytes already waiting before a command was written are not, nor is a
// touch report (a header byte followed at once by data bytes), nor, with a
// mouse on the port, a byte of the mouse's.  A touch packet that an answer
// cut short is dropped.
//
// A byte that may be the mouse's or a touch report's rather than the
// answer is passed on only while more bytes follow it within
// answer_time_us: when nothing follows, it is the answer (and a mismatch),
// so a pass never waits for an answer that was already given.
//
// No answer is waited for longer than answer_limit_us: a missing one is a
// mismatch like a wrong one, and costs its pass.  Until the panel has once
// answered a whole pass, a pass in which not one byte came is not counted
// against the ten: the panel may not be powered yet, or its line not
// connected, and the daemon goes on trying, once a second, so that it
// works as soon as the panel answers.
#include "handshake.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "clock.h"
#include "fatal.h"
#include "line.h"
#include "packet_loop.h"
#include "pause.h"
#include "port.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"
#include "service_status.h"
#include "teardown.h"

namespace {

// Disable reporting, sample rates 10, 100 and 200, enable reporting.
constexpr std::array<unsigned char, 8> init_sequence = {0xF5, 0xF3, 0x0A, 0xF3,
                                                        0x64, 0xF3, 0xC8, 0xF4};
constexpr unsigned char ack_byte = 0xFA;
constexpr long pause_before_byte_us = 10000;
constexpr int max_passes = 10;

// A PS/2 device answers a command within 20 ms, and the bytes of a touch or
// mouse packet follow each other at the line's pace, a millisecond or so
// apart: a byte with nothing after it for this long (with room for a busy
// machine) was the answer.
constexpr long answer_time_us = 50000;

// The longest wait for an answer after writing a command: five times what
// a PS/2 device takes, so that a busy board's line and scheduler still
// make it, while ten passes of a panel that went silent cost under 9 s.
constexpr long answer_limit_us = 100000;

// Between passes that found the panel silent at start-up.
constexpr long silent_retry_us = 1000000;

enum class answer { acknowledged, wrong, missing };

bool handshake_running = false;
bool panel_answered_once = false;  // a whole pass succeeded since start-up
bool line_spoke = false;           // a byte came during the current pass
int untold_missing = 0;            // missing answers of the pass not reported yet

void report_mismatch(unsigned char received) {
  std::fprintf(stderr, "panel initialization failed: 0x%.02X != 0x%.02X\n", received, ack_byte);
}

// A missing answer is told as the byte an empty read leaves, 0x00.  Until a
// pass at start-up shows that the panel is there at all, that waits.
void report_missing_answer() {
  if (!panel_answered_once && !line_spoke)
    ++untold_missing;
  else
    report_mismatch(0x00);
}

void line_speaks() {
  if (line_spoke) return;
  line_spoke = true;
  for (; untold_missing > 0; --untold_missing) report_mismatch(0x00);
}

bool is_header(unsigned char byte) { return byte == 0x80 || byte == 0x81; }

// 0xFE (resend) and 0xFC (error) are the other answers of the PS/2 command
// set; a mouse byte with those values can't be told from them.
bool is_refusal(unsigned char byte) { return byte == 0xFE || byte == 0xFC; }

// Waits for a byte until deadline_us (monotonic_us); the termination
// signals get in meanwhile.  False when none came.
bool next_byte(int64_t deadline_us, line_byte& byte) {
  while (!line_has_byte()) {
    if (held_port_failure() != nullptr) return false;
    long budget = long(deadline_us - monotonic_us());
    if (budget <= 0) return false;
    int ready = wait_for_line(&budget, false, false);
    if (ready == 0) return false;
    if (ready > 0 || errno != EINTR) read_line(reader::panel);
  }
  byte = take_line_byte();
  line_speaks();
  return true;
}

// A byte that is no answer: the loop's, as if it had read it itself.  A
// header where the loop's packet wants data cuts that packet short.
void pass_on(line_byte byte) {
  if (touch_data_to_come() > 0 && byte.value >= 0x80) cut_touch_packet();
  take_port_byte(byte);
}

// Whatever waits on the port now came before the command.
void pass_on_waiting_bytes() {
  while (more_follows_within(0, reader::panel)) pass_on(take_line_byte());
}

// The pass-through is left as it is: only the panel failed.
[[noreturn]] void give_up_on_panel() {
  tear_down(status_refused, pass_through::leave, "error: failed to initialize panel\n");
}

// Whether byte is the answer to the command just written, by what the
// loop's framing and the mouse's decoder are in the middle of.  Outside a
// mouse packet 0xFA is always the answer, and so, with the mouse on, are
// 0xFE and 0xFC (the PS/2 refusals).
bool is_answer(line_byte byte) {
  if (touch_data_to_come() > 0) {
    // Data bytes follow each other closely and the answer follows the
    // packet: a byte with nothing after it was the answer, and the
    // packet it seemed to continue had lost its other bytes.
    if (byte.value < 0x80 && more_follows_within(answer_time_us, reader::panel)) return false;
    cut_touch_packet();
  }
  // Inside a live movement packet of the mouse's, every byte is the
  // mouse's, 0xFA, 0xFE and 0xFC too (a move of -6, -2 or -4), and so are
  // the bytes that tell whose a byte 0x80 or 0x81 in it is.
  if (mouse_shares_port()) {
    const held_header& held = current_loop_state().held;
    if (held.count > 0) {
      // The loop holds a byte 0x80 or 0x81 of the packet, and the bytes
      // after it, until they tell whose it is.
      bool inside = held.mouse_fill + held.count < packet_length(psmouse_record.protocol);
      if (inside && byte.at_us <= held.last_us + max_gap_in_live_packet_us) return false;
    } else if (psmouse_packet_in_progress(byte.at_us)) {
      return false;
    }
  }
  if (byte.value == ack_byte) return true;
  bool may_be_report = is_header(byte.value) || (mouse_shares_port() && !is_refusal(byte.value));
  return !(may_be_report && more_follows_within(answer_time_us, reader::panel));
}

// Reads up to the answer to the command written at written_us.
answer read_answer(int64_t written_us) {
  const int64_t deadline = written_us + answer_limit_us;
  line_byte byte;
  while (next_byte(deadline, byte)) {
    if (!is_answer(byte)) {
      take_port_byte(byte);
      // Bytes that keep coming do not stretch the wait.
      if (monotonic_us() >= deadline) return answer::missing;
      continue;
    }
    if (byte.value == ack_byte) return answer::acknowledged;
    report_mismatch(byte.value);
    return answer::wrong;
  }
  return answer::missing;
}

// The pass in which the panel said nothing at all is not told byte by byte.
bool silent_at_start_up() { return !panel_answered_once && !line_spoke; }

}  // namespace

bool init_panel() {
  bool acknowledged = true;
  line_spoke = false;
  untold_missing = 0;
  for (unsigned char command : init_sequence) {
    pause_microseconds(pause_before_byte_us);
    pass_on_waiting_bytes();
    // A lost byte shows up as a missing acknowledgement.
    [[maybe_unused]] ssize_t ignored = write(serial_fd, &command, 1);
    answer said = read_answer(monotonic_us());
    if (held_port_failure() != nullptr) return false;  // the rest would fail alike
    switch (said) {
      case answer::acknowledged:
        break;
      case answer::wrong:
        acknowledged = false;
        break;
      case answer::missing:
        acknowledged = false;
        report_missing_answer();
        break;
    }
  }
  return acknowledged;
}

bool on_reinit(int) {
  handshake_running = true;
  bool told_silent = false;
  for (int pass = 0; pass < max_passes;) {
    if (init_panel()) {
      handshake_running = false;
      panel_answered_once = true;
      return true;
    }
    if (held_port_failure() != nullptr) {
      handshake_running = false;
      return false;
    }
    if (!silent_at_start_up()) {
      ++pass;
      continue;
    }
    if (!told_silent) {
      std::fputs("panel does not answer; trying again every second\n", stderr);
      tell_service("panel does not answer; trying again every second");
    }
    told_silent = true;
    pause_microseconds(silent_retry_us);
  }
  give_up_on_panel();
}

bool panel_handshake_running() { return handshake_running; }
