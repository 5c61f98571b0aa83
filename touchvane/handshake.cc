// The handshake runs inside the SIGUSR1 handler as well as at start-up.
// The packet loop lets the handler in only while it waits for the port, but
// before the loop runs it may land on top of anything start-up does, a
// printf included.  So only async-signal-safe calls are made (read, write,
// poll, nanosleep, clock_gettime, sigprocmask and the teardown's), and
// messages are formatted by hand (safe_message.h).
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
// mouse on the port, a byte of the mouse's.  What is not an answer goes to
// port_queue for the loop, whole touch packets only: a packet that an
// answer cut short is dropped, also the one the loop was in the middle of.
//
// With the mouse on, the pass follows the mouse's movement packet as the
// loop does (psmouse/packets.h): inside a live one, 0x80 and 0x81 are the
// mouse's unless the bytes after them show a touch report's start, and
// they are queued marked as what they were found to be.
//
// A byte that may be the mouse's or a touch report's rather than the
// answer is set aside only while more bytes follow it within
// answer_time_ms: when nothing follows, it is the answer (and a mismatch),
// so a pass never waits for an answer that was already given.
#include "handshake.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "fatal.h"
#include "pause.h"
#include "port.h"
#include "port_queue.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"
#include "safe_message.h"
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
constexpr int answer_time_ms = 50;

// The touch packet that the port's bytes are in the middle of, as far as
// the handshake has followed them.
int data_to_come = 0;          // its data bytes still to come; 0 between packets
bool packet_is_loops = false;  // it began before the handshake, in the loop's hands
size_t packet_start = 0;       // where its bytes (the loop's: the rest) begin in the queue
bool packet_dropped = false;   // the queue had no room: its bytes are skipped

// The mouse's movement packet, as far as the handshake has followed it.
int mouse_fill = 0;             // its bytes so far; 0 between packets
unsigned char mouse_first = 0;  // its first byte
int64_t mouse_last_us = 0;      // time of day of its last byte
bool mouse_reporting = false;   // as the loop has it: only then are packets live

// Bytes read to see whose a header is, before the pass has taken them.
unsigned char read_ahead[4];
int ahead_count = 0;  // bytes in read_ahead
int ahead_next = 0;   // the next one the pass takes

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
  packet_dropped = !queue_port_byte(header, queued_as::touch_header);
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

bool port_readable_within(int milliseconds) {
  pollfd port = {serial_fd, POLLIN, 0};
  int ready;
  do ready = poll(&port, 1, milliseconds);
  while (ready < 0 && errno == EINTR);
  return ready != 0;  // a failure shows in the read that follows
}

bool more_follows_within(int milliseconds) {
  return ahead_next < ahead_count || port_readable_within(milliseconds);
}

unsigned char next_port_byte() {
  if (ahead_next < ahead_count) return read_ahead[ahead_next++];
  return read_port_byte();
}

// Whose a header inside a live mouse packet is, by the bytes after it, as
// the loop judges it (psmouse/packets.h); they wait in read_ahead.
header_owner judge_by_bytes_ahead() {
  int kept = ahead_count - ahead_next;
  for (int i = 0; i < kept; ++i) read_ahead[i] = read_ahead[ahead_next + i];
  ahead_count = kept;
  ahead_next = 0;
  const int length = packet_length(psmouse_record.protocol);
  constexpr int gap_ms = int(max_gap_in_live_packet_us / 1000);
  for (;;) {
    header_owner owner = judge_header(read_ahead, ahead_count, mouse_fill, length);
    if (owner != header_owner::undecided) return owner;
    if (!port_readable_within(gap_ms)) return header_owner::mouse;
    read_ahead[ahead_count++] = read_port_byte();
  }
}

int64_t time_of_day_us() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The mouse decoder's own framing (psmouse/packets.cc), so that the loop
// takes the queued bytes as the packets they were.
void follow_mouse_byte(unsigned char byte, int64_t now_us) {
  bool paused = mouse_reporting && now_us > mouse_last_us + max_pause_in_packet_us;
  if (mouse_fill == 0 || paused) {
    mouse_fill = 0;
    mouse_first = byte;
  }
  mouse_last_us = now_us;
  if (++mouse_fill == packet_length(psmouse_record.protocol)) mouse_fill = 0;
}

bool continues_mouse_packet(int64_t now_us) {
  return mouse_shares_port && mouse_reporting && mouse_fill > 0 &&
         continues_movement_packet(mouse_first, mouse_last_us, now_us);
}

// A byte for the loop that is no touch data: a touch report's start, a
// byte of the mouse's, or one the loop reports.
void set_aside_byte(unsigned char byte, int64_t now_us) {
  if (is_header(byte)) {
    if (continues_mouse_packet(now_us) && judge_by_bytes_ahead() == header_owner::mouse) {
      follow_mouse_byte(byte, now_us);
      queue_port_byte(byte, queued_as::mouse);
      return;
    }
    mouse_fill = 0;  // the loop gives up the mouse's packet here too
    return begin_report(byte);
  }
  if (mouse_shares_port) follow_mouse_byte(byte, now_us);
  queue_port_byte(byte);
}

// A byte that can't be an answer: it came before the command was written.
void set_aside(unsigned char byte) {
  if (data_to_come > 0) {
    if (byte < 0x80) return keep_report_data(byte);
    drop_cut_packet();
  }
  set_aside_byte(byte, time_of_day_us());
}

// Whatever waits on the port now came before the command.
void set_aside_waiting_bytes() {
  while (more_follows_within(0)) set_aside(next_port_byte());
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
// acknowledgement.  0xFA is always the answer, and so, with the mouse on,
// are 0xFE and 0xFC (the PS/2 refusals), which can't be told from the
// mouse's bytes.
bool read_answer() {
  for (;;) {
    unsigned char byte = next_port_byte();
    int64_t now_us = time_of_day_us();
    if (data_to_come > 0) {
      // Data bytes follow each other closely and the answer follows the
      // packet: a byte with nothing after it was the answer, and the
      // packet it seemed to continue had lost its other bytes.
      if (byte < 0x80 && more_follows_within(answer_time_ms)) {
        keep_report_data(byte);
        continue;
      }
      drop_cut_packet();
    }
    if (byte == ack_byte) return true;
    bool may_be_report = is_header(byte) || (mouse_shares_port && !is_refusal(byte));
    if (may_be_report && more_follows_within(answer_time_ms)) {
      set_aside_byte(byte, now_us);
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
    const psmouse_data& mouse = psmouse_record;
    bool assembling = mouse.state != mouse_state::stopped;
    mouse_fill = assembling ? mouse.packet_fill : 0;
    mouse_first = mouse.packet_buf[0];
    mouse_last_us = mouse.last_byte_us;
    mouse_reporting = mouse.state == mouse_state::reporting;
  }
  for (int pass = 0; pass < max_passes; ++pass) {
    if (init_panel()) {
      // What was read ahead after the last answer is the loop's.
      while (ahead_next < ahead_count) set_aside(next_port_byte());
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      return true;
    }
  }
  give_up_on_panel();
}
