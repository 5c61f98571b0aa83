#include "line.h"

#include <signal.h>

#include <deque>

#include "event_log.h"
#include "mouse.h"
#include "pty.h"

namespace {

// One write the simulator plays at a given time.
struct play_item {
  int64_t due_ns;
  item_kind kind;
  std::vector<uint8_t> bytes;
  size_t written;
};

// --real-panel: bytes waiting for their turn on the line: the answers to
// commands, or a played item.
struct line_chunk {
  bool answer;
  item_kind kind;
  std::vector<uint8_t> bytes;
  size_t sent;
};

constexpr int64_t report_period_ns = 10000000;  // a touched packet every 10 ms

std::deque<play_item> play_queue;    // scheduled writes
uint64_t mouse_packet_count = 0;     // mouse packets played
bool next_is_argument = false;       // the byte after 0xF3 is its rate
std::deque<line_chunk> line_queue;   // everything to send, in order
int64_t next_byte_ns = 0;            // when the line takes the next byte
bool finger_down = false;            // finger X Y .. lift
std::vector<uint8_t> finger_packet;  // the touched packet for its place
int64_t next_report_ns = 0;          // when the next touched packet is due

// Writes what the line takes; false when it is full.  *last_ns is when the
// write() that took the last byte began.
bool write_some(const uint8_t* bytes, size_t size, size_t* written, int64_t* last_ns) {
  while (*written < size) {
    size_t n = write_once(bytes + *written, size - *written, last_ns);
    if (n == 0) return false;
    *written += n;
  }
  return true;
}

// Answers go out before any queued packet: a panel acknowledges at once.
bool write_answers() {
  size_t written = 0;
  while (written < pending_answers.size()) {
    int64_t started;
    size_t n =
        write_once(pending_answers.data() + written, pending_answers.size() - written, &started);
    if (n == 0) break;
    for (size_t i = written; i < written + n; i++)
      log_line("ans %lld %02X\n", (long long)started, pending_answers[i]);
    written += n;
  }
  bool all = written == pending_answers.size();
  pending_answers.erase(pending_answers.begin(), pending_answers.begin() + written);
  return all;
}

// The log's line for a packet, a mouse packet or raw bytes once the last
// of them is on the line, with the time of that write.
void log_sent(item_kind kind, int64_t ns, const std::vector<uint8_t>& bytes) {
  if (kind == item_kind::packet)
    log_line("pkt %lld %llu %s\n", (long long)ns, (unsigned long long)packet_count++,
             hex_of(bytes).c_str());
  else if (kind == item_kind::mouse)
    log_line("mpkt %lld %llu %s\n", (long long)ns, (unsigned long long)mouse_packet_count++,
             hex_of(bytes).c_str());
  else
    log_line("raw %lld %s\n", (long long)ns, hex_of(bytes).c_str());
}

// Plays every item that is due; false when the line is full.
bool play_due_items() {
  if (reports_held()) return true;
  while (!play_queue.empty() && play_queue.front().due_ns <= monotonic_ns()) {
    play_item& item = play_queue.front();
    int64_t last_ns = 0;
    if (!write_some(item.bytes.data(), item.bytes.size(), &item.written, &last_ns)) return false;
    log_sent(item.kind, last_ns, item.bytes);
    play_queue.pop_front();
  }
  return true;
}

// --real-panel: a touched packet every period while the finger is down and
// reporting is on.
void queue_due_reports() {
  int64_t now = monotonic_ns();
  if (!finger_down || !reporting || now < next_report_ns) return;
  line_queue.push_back(line_chunk{false, item_kind::packet, finger_packet, 0});
  next_report_ns += report_period_ns;
  if (next_report_ns < now) next_report_ns = now + report_period_ns;
}

// --real-panel: played items join the line's queue when they are due.
void queue_due_items() {
  if (reports_held()) return;
  while (!play_queue.empty() && play_queue.front().due_ns <= monotonic_ns()) {
    play_item& item = play_queue.front();
    line_queue.push_back(line_chunk{false, item.kind, item.bytes, 0});
    play_queue.pop_front();
  }
}

// --real-panel: the next byte on the line when its time has come; false
// when the line is full.
bool send_paced() {
  if (line_queue.empty() || monotonic_ns() < next_byte_ns) return true;
  line_chunk& chunk = line_queue.front();
  int64_t started;
  if (write_once(&chunk.bytes[chunk.sent], 1, &started) == 0) return false;
  next_byte_ns = started + pace_ns;
  if (chunk.answer)
    log_line("ans %lld %02X\n", (long long)started, chunk.bytes[chunk.sent]);
  ++chunk.sent;
  if (!chunk.answer && chunk.kind == item_kind::packet && chunk.sent == 2 && signal_mid_packet != 0) {
    kill(signal_mid_packet, SIGUSR1);
    signal_mid_packet = 0;
  }
  if (chunk.sent < chunk.bytes.size()) return true;
  if (!chunk.answer) log_sent(chunk.kind, started, chunk.bytes);
  line_queue.pop_front();
  return true;
}

}  // namespace

bool real_panel = false;
bool reporting = true;
std::vector<uint8_t> pending_answers;
uint64_t packet_count = 0;
int64_t pace_ns = 700000;
pid_t signal_mid_packet = 0;

void queue_item(int64_t due_ns, item_kind kind, std::vector<uint8_t> bytes) {
  play_queue.push_back(play_item{due_ns, kind, std::move(bytes), 0});
}

void drop_queued_items() { play_queue.clear(); }

bool write_to_line() {
  if (!real_panel) return write_answers() && play_due_items();
  queue_due_items();
  queue_due_reports();
  return send_paced();
}

void take_command_byte(uint8_t byte, int64_t now) {
  bool acknowledged = pending_answers.size() == 1 && pending_answers[0] == ack_byte;
  if (!pending_answers.empty()) {
    line_queue.push_back(line_chunk{true, item_kind::raw, pending_answers, 0});
    pending_answers.clear();
  }
  if (!acknowledged) {
    next_is_argument = false;
  } else if (next_is_argument) {
    next_is_argument = false;
  } else if (byte == 0xF3) {
    next_is_argument = true;
  } else if (byte == 0xF5) {
    reporting = false;
  } else if (byte == 0xF4 && !reporting) {
    reporting = true;
    if (next_report_ns < now) next_report_ns = now;
  }
}

void put_finger(const std::vector<uint8_t>& packet) {
  if (!finger_down) next_report_ns = monotonic_ns();
  finger_down = true;
  finger_packet = packet;
}

bool finger_on_panel() { return finger_down; }

void lift_finger() {
  finger_down = false;
  if (reporting) {
    std::vector<uint8_t> release = finger_packet;
    release[0] = 0x80;
    line_queue.push_back(line_chunk{false, item_kind::packet, release, 0});
  }
}

bool line_idle() { return play_queue.empty() && line_queue.empty(); }

int64_t next_line_event_ns(bool line_full) {
  int64_t next = INT64_MAX;
  if (!play_queue.empty() && !line_full && !reports_held()) next = play_queue.front().due_ns;
  if (!line_queue.empty() && !line_full) next = next < next_byte_ns ? next : next_byte_ns;
  if (finger_down && reporting) next = next < next_report_ns ? next : next_report_ns;
  return next;
}

void forget_line() {
  play_queue.clear();
  pending_answers.clear();
  line_queue.clear();
  finger_down = false;
}
