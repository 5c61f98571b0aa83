#include "psmouse/transport.h"

#include <unistd.h>

#include <cerrno>

#include "handshake.h"
#include "line.h"
#include "port.h"
#include "psmouse/failure.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"
#include "signals.h"

namespace {

constexpr unsigned char ack = 0xFA;
constexpr unsigned char resend = 0xFE;  // taken as a refusal; nothing is resent
constexpr int answer_budget_us = 10000;
constexpr int reply_budget_us = 500000;
constexpr int reset_reply_budget_us = 4000000;
constexpr int reset_second_reply_budget_us = 100000;

// The two ID bytes that announce a second one (keyboards send them).
bool announces_second_id_byte(unsigned char first) { return first == 0xAB || first == 0xAC; }

void store_reply(unsigned char byte) {
  psmouse_data& r = psmouse_record;
  --r.replies_pending;
  r.reply_buf[r.replies_pending] = byte;
}

int command_depth = 0;  // phys_command calls in progress

}  // namespace

bool psmouse_command_running() { return command_depth > 0; }

// SIGUSR1's handshake may run at this wait, between two bytes: the bytes
// it passes on reach psmouse_interrupt as if read here, and the caller
// looks again whether its answer came, waiting on for the time left.
int phys_wait_for_input(int* budget_us) {
  long budget = *budget_us > 0 ? *budget_us : 0;
  int ready;
  for (;;) {
    // A port that is readable and exceptional at once counts 2.
    ready = wait_for_line(&budget, true, !panel_handshake_running());
    if (ready >= 0 || errno != EINTR) break;
    if (reinit_noted()) {
      *budget_us = int(budget);
      run_noted_reinit();
      return 0;
    }
  }
  *budget_us = int(budget);
  if (ready < 0) psmouse_fail("phys_wait_for_input");
  if (ready > 1) psmouse_fail_with("psmouse: ERROR cannot select");
  if (ready == 0) return -1;
  if (!line_has_byte()) read_line(reader::mouse);
  line_byte byte = take_line_byte();
  psmouse_interrupt_at(byte.value, byte.at_us);
  return 0;
}

int phys_write(unsigned char byte) {
  psmouse_data& r = psmouse_record;
  int budget = answer_budget_us;
  r.ack_result = 0;
  r.awaiting_ack = 1;
  ssize_t written;
  do {
    written = write(serial_fd, &byte, 1);
  } while (written < 0 && errno == EINTR);
  if (written < 0) psmouse_fail("phys_write");
  if (written == 0) psmouse_fail_with("psmouse: ERROR cannot write");
  while (r.ack_result == 0 && budget > 0) phys_wait_for_input(&budget);
  return r.ack_result > 0 ? 0 : -1;
}

namespace {

int run_command(unsigned char* buffer, int word) {
  psmouse_data& r = psmouse_record;
  const int replies = reply_count(word);
  const int parameters = parameter_count(word);
  int budget = word == reset_mouse ? reset_reply_budget_us : reply_budget_us;

  r.replies_pending = uint8_t(replies);
  for (int i = 0; i < replies; ++i) r.reply_buf[replies - 1 - i] = buffer[i];

  if (command_byte(word) != 0 && phys_write(uint8_t(command_byte(word))) != 0) {
    r.replies_pending = 0;
    return -1;
  }
  for (int i = 0; i < parameters; ++i) {
    if (phys_write(buffer[i]) != 0) {
      r.replies_pending = 0;
      return -1;
    }
  }

  while (r.replies_pending > 0 && budget > 0) {
    if (r.replies_pending == 1) {
      if (word == reset_mouse && budget > reset_second_reply_budget_us)
        budget = reset_second_reply_budget_us;
      // A mouse sends one ID byte; only a keyboard's first byte asks for more.
      if (word == get_device_id && !announces_second_id_byte(r.reply_buf[1])) {
        r.replies_pending = 0;
        break;
      }
    }
    phys_wait_for_input(&budget);
  }

  for (int i = 0; i < replies; ++i) buffer[i] = r.reply_buf[replies - 1 - i];
  if (r.replies_pending > 0) {
    r.replies_pending = 0;
    return -1;
  }
  return 0;
}

}  // namespace

int phys_command(unsigned char* buffer, int word) {
  if (reply_count(word) > max_replies) return -1;
  ++command_depth;
  int result = run_command(buffer, word);
  --command_depth;
  return result;
}

bool transport_intake(unsigned char byte) {
  psmouse_data& r = psmouse_record;
  if (r.awaiting_ack) {
    if (byte == ack) {
      r.ack_result = 1;
    } else if (byte == resend) {
      r.ack_result = -1;
    } else {
      // Some mice skip the acknowledgement and send their reply at once.
      r.ack_result = 1;
      if (r.replies_pending > 0) store_reply(byte);
    }
    r.awaiting_ack = 0;
    return true;
  }
  if (r.replies_pending > 0) {
    store_reply(byte);
    return true;
  }
  return false;
}
