// The handshake runs inside the SIGUSR1 handler as well as at start-up.
// The packet loop lets the handler in only while it waits for the port, but
// before the loop runs it may land on top of anything start-up does, a
// printf included.  So only async-signal-safe calls are made (read, write,
// poll, nanosleep, sigprocmask and the teardown's), and messages are
// formatted by hand (safe_message.h).
//
// It runs in the handler itself rather than in the loop because a
// termination signal must end the daemon even while a pass waits for an
// acknowledgement that never comes, and that wait is a read that restarts
// after every handler.
//
// The panel may be reporting when a pass begins: a finger on the panel
// means a packet every few milliseconds, and reporting stops only once the
// panel has taken 0xF5.  So a pass takes for answers only what can be one:
// bytes already waiting before a command was written are not, nor is a
// touch report (a header byte followed at once by data bytes), nor, with a
// mouse on the port, a byte that no panel answers with.  What is not an
// answer goes to port_queue for the loop, whole touch packets only: a
// packet that an answer cut short is dropped, also the one the loop was in
// the middle of.
#include "handshake.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "fatal.h"
#include "pause.h"
#include "port.h"
#include "port_queue.h"
#include "safe_message.h"
#include "teardown.h"

namespace {

// Disable reporting, sample rates 10, 100 and 200, enable reporting.
constexpr std::array<unsigned char, 8> init_sequence = {0xF5, 0xF3, 0x0A, 0xF3,
                                                        0x64, 0xF3, 0xC8, 0xF4};
constexpr unsigned char ack_byte = 0xFA;
constexpr long pause_before_byte_us = 10000;
constexpr int max_passes = 10;

// The bytes of a touch packet follow each other at the line's pace; a
// header byte with nothing after it for this long was an answer.
constexpr int report_gap_ms = 50;

// The touch packet that the port's bytes are in the middle of, as far as
// the handshake has followed them.
int data_to_come = 0;          // its data bytes still to come; 0 between packets
bool packet_is_loops = false;  // it began before the handshake, in the loop's hands
size_t packet_start = 0;       // where its bytes (the loop's: the rest) begin in the queue
bool packet_dropped = false;   // the queue had no room: its bytes are skipped

bool is_header(unsigned char byte) { return byte == 0x80 || byte == 0x81; }

// 0xFE (resend) and 0xFC (error) are the other answers of the PS/2 command
// set; a mouse byte with those values can't be told from them.
bool is_refusal(unsigned char byte) { return byte == 0xFE || byte == 0xFC; }

// What was read of a packet that a byte of another kind cut short is
// dropped: the rest of it never comes.
void drop_cut_packet() {
  if (packet_is_loops) loop_packet_cut = 1;
  if (!packet_dropped) drop_queued_bytes_from(packet_start);
  data_to_come = 0;
  packet_is_loops = false;
}

void begin_report(unsigned char header) {
  packet_start = port_queue_mark();
  packet_is_loops = false;
  packet_dropped = !queue_port_byte(header);
  data_to_come = 4;
}

void keep_report_data(unsigned char byte) {
  if (!packet_dropped && !queue_port_byte(byte)) {
    drop_queued_bytes_from(packet_start);
    packet_dropped = true;
    if (packet_is_loops) loop_packet_cut = 1;
  }
  --data_to_come;
  if (data_to_come == 0) packet_is_loops = false;
}

// A byte that can't be an answer: it came before the command was written.
void set_aside(unsigned char byte) {
  if (data_to_come > 0) {
    if (byte < 0x80) return keep_report_data(byte);
    drop_cut_packet();
  }
  if (is_header(byte)) return begin_report(byte);
  // Reported by the loop as a byte that can't start a packet, or the mouse's.
  queue_port_byte(byte);
}

bool more_follows_within(int milliseconds) {
  pollfd port = {serial_fd, POLLIN, 0};
  int ready;
  do ready = poll(&port, 1, milliseconds);
  while (ready < 0 && errno == EINTR);
  return ready != 0;  // a failure shows in the read that follows
}

// Whatever waits on the port now came before the command.
void set_aside_waiting_bytes() {
  while (more_follows_within(0)) set_aside(read_port_byte());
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

// The pass-through is left as it is: only the panel failed.
[[noreturn]] void give_up_on_panel() {
  tear_down(status_refused, pass_through::leave, "error: failed to initialize panel\n");
}

// Reads up to the answer to the command just written; true when it was the
// acknowledgement.
bool read_answer() {
  for (;;) {
    unsigned char byte = read_port_byte();
    if (data_to_come > 0) {
      if (byte < 0x80) {
        keep_report_data(byte);
        continue;
      }
      drop_cut_packet();
    }
    if (is_header(byte) && more_follows_within(report_gap_ms)) {
      begin_report(byte);
      continue;
    }
    if (byte == ack_byte) return true;
    if (mouse_shares_port && !is_header(byte) && !is_refusal(byte)) {
      queue_port_byte(byte);
      continue;
    }
    report_mismatch(byte);
    return false;
  }
}

}  // namespace

bool init_panel() {
  bool acknowledged = true;
  for (unsigned char command : init_sequence) {
    pause_microseconds(pause_before_byte_us);
    set_aside_waiting_bytes();
    // A lost byte shows up as a missing acknowledgement.
    [[maybe_unused]] ssize_t ignored = write(serial_fd, &command, 1);
    if (!read_answer()) acknowledged = false;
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
  // With bytes still queued the loop has not come back to the port since
  // the last handshake, which followed the stream up to here itself.
  if (port_queue_empty()) {
    data_to_come = loop_packet_data_to_come;
    packet_is_loops = data_to_come > 0;
    packet_start = port_queue_mark();
    packet_dropped = false;
  }
  for (int pass = 0; pass < max_passes; ++pass) {
    if (init_panel()) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      return true;
    }
  }
  give_up_on_panel();
}
