/*
 * Drains the pty's master side and queues answers for what arrives in pending_answers, to which
 * this code only appends. Bytes are handled one at a time in arrival order, so the mouse and the
 * reply-next queue advance in step with the line.
 */
#include "replies.h"

#include <unistd.h>

#include <cerrno>

#include "event_log.h"
#include "line.h"
#include "mouse.h"
#include "pty.h"

uint64_t received_count = 0;

namespace {

standing_reply reply_mode = standing_reply::ack;  // answer to each byte
uint8_t reply_byte = ack_byte;                    // for standing_reply::byte
std::deque<std::vector<uint8_t>> next_replies;    // reply-next, in order

void answer_byte(uint8_t byte) {
  // The mouse follows every command, also the ones reply-next answers.
  std::vector<uint8_t> mouse_answer;
  bool to_mouse = mouse_takes(byte, &mouse_answer);
  // One entry is used up per received byte, whatever its length: {FA, 00} sends two bytes, an
  // empty entry none.
  if (!next_replies.empty()) {
    // A reference into the deque, so it must be copied out before pop_front().
    const std::vector<uint8_t>& answer = next_replies.front();
    pending_answers.insert(pending_answers.end(), answer.begin(), answer.end());
    next_replies.pop_front();
    return;
  }
  if (to_mouse) {
    pending_answers.insert(pending_answers.end(), mouse_answer.begin(), mouse_answer.end());
    return;
  }
  if (reply_mode == standing_reply::ack) pending_answers.push_back(ack_byte);
  if (reply_mode == standing_reply::byte) pending_answers.push_back(reply_byte);
}

}  // namespace

void set_standing_reply(standing_reply mode, uint8_t byte) {
  reply_mode = mode;
  reply_byte = byte;
}

// Replaces whatever is left of an earlier list.
void set_next_replies(const std::deque<std::vector<uint8_t>>& answers) { next_replies = answers; }

void read_from_daemon() {
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = read(master_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN, or EIO while no one has the slave open
    // One read gives all its bytes the same time.
    int64_t now = monotonic_ns();
    for (ssize_t i = 0; i < n; i++) {
      log_line("rx %lld %02X\n", (long long)now, buffer[i]);
      received_count++;
      answer_byte(buffer[i]);
      if (real_panel) take_command_byte(buffer[i], now);
    }
  }
}
