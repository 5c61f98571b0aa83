#include "psmouse/transport.h"

#include <unistd.h>

#include <cerrno>

#include "port.h"
#include "port_queue.h"
#include "psmouse/failure.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"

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

// SIGUSR1's handshake runs only inside wait_for_port and ends the wait; the
// bytes it set aside come first, then the wait goes on for the time left.
int select_port(long& timeout_us) {
  for (;;) {
    if (!port_queue_empty()) return 1;
    // A port that is readable and exceptional at once counts 2.
    int ready = wait_for_port(&timeout_us, true);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

unsigned char read_one_byte() {
  unsigned char byte;
  ssize_t count;
  do {
    count = read(serial_fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  if (count < 0) psmouse_fail("phys_wait_for_input");
  if (count == 0) psmouse_fail_with("psmouse: ERROR cannot read");
  return byte;
}

}  // namespace

int phys_wait_for_input(int* budget_us) {
  long budget = *budget_us > 0 ? *budget_us : 0;
  int ready = select_port(budget);
  *budget_us = int(budget);
  if (ready < 0) psmouse_fail("phys_wait_for_input");
  if (ready > 1) psmouse_fail_with("psmouse: ERROR cannot select");
  if (ready == 0) return -1;
  unsigned char queued;
  psmouse_interrupt(take_queued_port_byte(queued) ? queued : read_one_byte());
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

int phys_command(unsigned char* buffer, int word) {
  psmouse_data& r = psmouse_record;
  const int replies = reply_count(word);
  const int parameters = parameter_count(word);
  if (replies > max_replies) return -1;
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
