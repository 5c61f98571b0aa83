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
#include "handshake.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "fatal.h"
#include "line.h"
#include "packet_loop.h"
#include "pause.h"
#include "port.h"
#include "psmouse/record.h"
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

bool handshake_running = false;

bool is_header(unsigned char byte) { return byte == 0x80 || byte == 0x81; }

// 0xFE (resend) and 0xFC (error) are the other answers of the PS/2 command
// set; a mouse byte with those values can't be told from them.
bool is_refusal(unsigned char byte) { return byte == 0xFE || byte == 0xFC; }

// Blocks until a byte comes; the termination signals get in meanwhile.
line_byte next_byte() {
  while (!line_has_byte()) {
    long no_limit = -1;
    int ready = wait_for_line(&no_limit, false, false);
    if (ready > 0 || errno != EINTR) read_line(reader::panel);
  }
  return take_line_byte();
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

void report_mismatch(unsigned char received) {
  std::fprintf(stderr, "panel initialization failed: 0x%.02X != 0x%.02X\n", received, ack_byte);
}

// The pass-through is left as it is: only the panel failed.
[[noreturn]] void give_up_on_panel() {
  tear_down(status_refused, pass_through::leave, "error: failed to initialize panel\n");
}

// Whether byte is the answer to the command just written, by what the
// loop's framing and the mouse's decoder are in the middle of.  0xFA is
// always the answer, and so, with the mouse on, are 0xFE and 0xFC (the PS/2
// refusals), which can't be told from the mouse's bytes.
bool is_answer(line_byte byte) {
  if (touch_data_to_come() > 0) {
    // Data bytes follow each other closely and the answer follows the
    // packet: a byte with nothing after it was the answer, and the
    // packet it seemed to continue had lost its other bytes.
    if (byte.value < 0x80 && more_follows_within(answer_time_us, reader::panel)) return false;
    cut_touch_packet();
  }
  if (byte.value == ack_byte) return true;
  bool may_be_report = is_header(byte.value) || (mouse_shares_port() && !is_refusal(byte.value));
  return !(may_be_report && more_follows_within(answer_time_us, reader::panel));
}

// Reads up to the answer to the command just written; true when it was the
// acknowledgement.
bool read_answer() {
  for (;;) {
    line_byte byte = next_byte();
    if (!is_answer(byte)) {
      take_port_byte(byte);
      continue;
    }
    if (byte.value == ack_byte) return true;
    report_mismatch(byte.value);
    return false;
  }
}

}  // namespace

bool init_panel() {
  bool acknowledged = true;
  for (unsigned char command : init_sequence) {
    pause_microseconds(pause_before_byte_us);
    pass_on_waiting_bytes();
    // A lost byte shows up as a missing acknowledgement.
    [[maybe_unused]] ssize_t ignored = write(serial_fd, &command, 1);
    if (!read_answer()) acknowledged = false;
  }
  return acknowledged;
}

bool on_reinit(int) {
  handshake_running = true;
  for (int pass = 0; pass < max_passes; ++pass) {
    if (init_panel()) {
      handshake_running = false;
      return true;
    }
  }
  give_up_on_panel();
}

bool panel_handshake_running() { return handshake_running; }
