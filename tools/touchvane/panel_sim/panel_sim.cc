// panel-sim: a stand-in for the touch-panel controller, so touchvane can run
// where no panel is attached.
//
//   panel-sim [--log FILE] [--script FILE] [--direction N] [--interval MS]
//             [--mouse none|ID] [--real-panel]
//
// Opens a pseudo-terminal in raw mode and prints the slave's path as the
// first line on standard output; hand that path to the daemon with -s.
// Every byte the daemon writes is answered as the reply mode says (0xFA by
// default, as a panel acknowledges its commands).  Commands come one per line
// from standard input (each answered with one "ok ..." or "error ..." line)
// or from a script file (silent except for echo; the simulator stays up
// after the script until interrupted or "quit").
//
// Commands (bytes in hex, times in milliseconds, X/Y are daemon coordinates
// under the current direction, A/B raw panel readings 0..2032):
//   reply ack | silent | XX      standing answer to each byte received
//   reply-next T1 T2 ...         answers for the next bytes, then the
//                                standing mode again; a token is "-"
//                                (silence) or bytes joined by commas
//   direction N                  mapping used by X/Y commands
//   interval MS                  time between packets of a gesture
//   touch X Y | release X Y      one 0x81 / 0x80 packet
//   touch-ab A B | release-ab A B
//   packet B0 B1 B2 B3 B4        five bytes played as a packet
//   raw B...                     bytes played in one write
//   tap X Y [MS=100]             touch packets, then a release
//   hold X Y [MS=1000]           a long press
//   drag X1 Y1 X2 Y2 [MS=500]    touch packets along a line, then a release
//   stream N [US=0]              N touch packets as fast as the line takes
//                                them (or one every US microseconds)
//   sleep MS
//   wait-rx N [MS=10000]         until N bytes in all were received:
//                                "ok N" or "timeout COUNT"
//   wait-drained [MS=10000]      until the daemon has read every byte played:
//                                "ok" or "timeout UNREAD"
//   count                        "ok RECEIVED PACKETS"
//   hangup                       close the pty (the daemon sees a hang-up)
//   echo TEXT                    print TEXT
//   quit
// The PS/2 mouse on the same line (mouse.h):
//   mouse none | ID              a mouse that never answers, or one whose
//                                device ID (answer to 0xF2 after 0xFA) is ID
//   mouse-reply CMD TOKEN [N]    the mouse's answer to command byte CMD, the
//                                next N times or from now on; TOKEN as in
//                                reply-next, or "default"
//   signal-on CMD PID            SIGUSR1 to PID when the mouse next receives
//                                command byte CMD (once)
//   move DX DY [BUTTONS]         one movement packet; DY > 0 is up, BUTTONS
//                                any of l, m, r (or "-")
//   reconnect                    0xAA 0x00, a mouse powered up anew
//   mixed N [US]                 N touch packets at X 500, Y 700 each
//                                followed by the mouse packet "move 1 1",
//                                then a release
// Playing commands answer when their last byte has been written, and the
// next command is read from standard input only then: a writer that does
// not wait for the answers is held up in its writes, at the line's pace.
//
// With --real-panel the simulator behaves like the controller itself
// rather than a line that plays what it is told: everything it sends goes
// out one byte at a time at the line's pace (0.7 ms a byte), in order, so
// an answer waits for the end of the packet being sent; it stops reporting
// once it has acknowledged 0xF5 and reports again after 0xF4 (the byte
// after 0xF3 is that command's argument; a byte answered otherwise than
// with 0xFA is not taken); and a finger on the panel is reported with a
// touched packet every 10 ms while reporting is on.  Its own commands:
//   finger X Y                   the finger is on the panel at X, Y (or moves
//                                there); answered at once
//   lift                         the finger leaves: one release packet at its
//                                last place, when reporting is on
//   pace US                      time per byte on the line
//   signal-mid-packet PID        send SIGUSR1 to PID right after the second
//                                byte of the next packet went out
// Played packets (touch, tap, raw, ...) take their turn on the line too,
// whether reporting is on or not.
//
// The log (--log) gets one line per event, CLOCK_MONOTONIC nanoseconds:
//   rx NS XX           a byte the daemon wrote
//   ans NS XX          an answer byte written back
//   pkt NS SEQ HEX     the last byte of played packet SEQ was written
//   raw NS HEX         raw bytes written
//   mpkt NS SEQ HEX    the last byte of mouse packet SEQ was written
// Written bytes are stamped when the write() that carries them began.
//   hangup NS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "mouse.h"
#include "touchvane/panel_contract.h"
#include "words.h"

namespace {

enum class standing_reply { ack, byte, silent };

enum class item_kind { packet, raw, mouse };

// One write the simulator plays at a given time.
struct play_item {
  int64_t due_ns;
  item_kind kind;
  std::vector<uint8_t> bytes;
  size_t written;
};

// What the command in progress waits for before it is answered.
enum class waiting { nothing, queue_drained, received, sleeping, line_drained };

constexpr uint8_t ack_byte = 0xFA;

int master_fd = -1;                               // our side of the pty; -1 after a hang-up
int slave_fd = -1;                                // kept open so the line never hangs up by itself
int log_fd = -1;                                  // --log, or -1
bool interactive = true;                          // commands from stdin, replies on stdout
int direction = 0;                                // mapping used by the X/Y commands
int64_t interval_ms = 20;                         // time between packets of a gesture
standing_reply reply_mode = standing_reply::ack;  // answer to each byte
uint8_t reply_byte = ack_byte;                    // for standing_reply::byte
std::deque<std::vector<uint8_t>> next_replies;    // reply-next, in order
std::vector<uint8_t> pending_answers;             // answers not yet written
std::deque<play_item> play_queue;                 // scheduled writes
uint64_t received_count = 0;                      // bytes the daemon wrote to us
uint64_t packet_count = 0;                        // packets played
uint64_t mouse_packet_count = 0;                  // mouse packets played
std::string log_buffer;                           // flushed before every wait
waiting wait_state = waiting::nothing;
uint64_t wait_count = 0;       // for waiting::received
int64_t wait_deadline_ns = 0;  // for the waits with a time limit

// --real-panel: the controller's own behaviour.
enum class chunk_kind { answer, packet, mouse, raw };

// Bytes waiting for their turn on the line.
struct line_chunk {
  chunk_kind kind;
  std::vector<uint8_t> bytes;
  size_t sent;
};

constexpr int64_t report_period_ns = 10000000;  // a touched packet every 10 ms

bool real_panel = false;             // --real-panel
bool reporting = true;               // off after 0xF5, on again after 0xF4
bool next_is_argument = false;       // the byte after 0xF3 is its rate
int64_t pace_ns = 700000;            // time per byte on the line
std::deque<line_chunk> line_queue;   // everything to send, in order
int64_t next_byte_ns = 0;            // when the line takes the next byte
bool finger_down = false;            // finger X Y .. lift
std::vector<uint8_t> finger_packet;  // the touched packet for its place
int64_t next_report_ns = 0;          // when the next touched packet is due
pid_t signal_mid_packet = 0;         // signal-mid-packet, until it has fired

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void flush_log() {
  size_t done = 0;
  while (log_fd >= 0 && done < log_buffer.size()) {
    ssize_t n = write(log_fd, log_buffer.data() + done, log_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      perror("panel-sim: write log");
      exit(2);
    }
    done += size_t(n);
  }
  log_buffer.clear();
}

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  if (log_fd < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log_buffer.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

void reply(const std::string& text) {
  flush_log();
  if (!interactive) return;
  printf("%s\n", text.c_str());
  fflush(stdout);
}

void fail(const std::string& text) {
  flush_log();
  if (interactive) {
    printf("error %s\n", text.c_str());
    fflush(stdout);
    return;
  }
  fprintf(stderr, "panel-sim: %s\n", text.c_str());
  exit(2);
}

void open_pty() {
  master_fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_fd < 0 || grantpt(master_fd) < 0 || unlockpt(master_fd) < 0) {
    perror("panel-sim: posix_openpt");
    exit(2);
  }
  const char* name = ptsname(master_fd);
  if (!name) {
    perror("panel-sim: ptsname");
    exit(2);
  }
  slave_fd = open(name, O_RDWR | O_NOCTTY);
  if (slave_fd < 0) {
    perror("panel-sim: open slave");
    exit(2);
  }
  // Raw from the start: bytes written before the daemon makes the line raw
  // itself, and readers that never do, must pass unchanged both ways.
  termios modes;
  if (tcgetattr(slave_fd, &modes) < 0) {
    perror("panel-sim: tcgetattr");
    exit(2);
  }
  cfmakeraw(&modes);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(slave_fd, TCSANOW, &modes) < 0) {
    perror("panel-sim: tcsetattr");
    exit(2);
  }
  fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
  printf("%s\n", name);
  fflush(stdout);
}

void hang_up() {
  if (master_fd < 0) return;
  close(master_fd);
  close(slave_fd);
  master_fd = slave_fd = -1;
  play_queue.clear();
  pending_answers.clear();
  line_queue.clear();
  finger_down = false;
  log_line("hangup %lld\n", (long long)monotonic_ns());
}

void answer_byte(uint8_t byte) {
  // The mouse follows every command, also the ones reply-next answers.
  std::vector<uint8_t> mouse_answer;
  bool to_mouse = mouse_takes(byte, &mouse_answer);
  if (!next_replies.empty()) {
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

// The controller's side of a byte received: its answer queues behind what
// the line is sending, and 0xF5 / 0xF4 switch reporting.
void take_command_byte(uint8_t byte, int64_t now) {
  bool acknowledged = pending_answers.size() == 1 && pending_answers[0] == ack_byte;
  if (!pending_answers.empty()) {
    line_queue.push_back(line_chunk{chunk_kind::answer, pending_answers, 0});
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

void read_from_daemon() {
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = read(master_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN, or EIO while no one has the slave open
    int64_t now = monotonic_ns();
    for (ssize_t i = 0; i < n; i++) {
      log_line("rx %lld %02X\n", (long long)now, buffer[i]);
      received_count++;
      answer_byte(buffer[i]);
      if (real_panel) take_command_byte(buffer[i], now);
    }
  }
}

// The time stamps of written bytes are taken just before the write() that
// carries them: once the bytes are on the line the daemon may read them and
// react before write() returns to us, and a later stamp would make its
// reaction look quicker than it was (even earlier than the bytes).

// One write() of what the line takes: the count written, or 0 when it is
// full; *started_ns is when the call began.
size_t write_once(const uint8_t* bytes, size_t size, int64_t* started_ns) {
  for (;;) {
    *started_ns = monotonic_ns();
    ssize_t n = write(master_fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n < 0) {
      perror("panel-sim: write pty");
      exit(2);
    }
    return size_t(n);
  }
}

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

// Plays every item that is due; false when the line is full.
bool play_due_items() {
  if (reports_held()) return true;
  while (!play_queue.empty() && play_queue.front().due_ns <= monotonic_ns()) {
    play_item& item = play_queue.front();
    int64_t last_ns = 0;
    if (!write_some(item.bytes.data(), item.bytes.size(), &item.written, &last_ns)) return false;
    if (item.kind == item_kind::packet) {
      log_line("pkt %lld %llu %s\n", (long long)last_ns, (unsigned long long)packet_count,
               hex_of(item.bytes).c_str());
      packet_count++;
    } else if (item.kind == item_kind::mouse) {
      log_line("mpkt %lld %llu %s\n", (long long)last_ns, (unsigned long long)mouse_packet_count,
               hex_of(item.bytes).c_str());
      mouse_packet_count++;
    } else {
      log_line("raw %lld %s\n", (long long)last_ns, hex_of(item.bytes).c_str());
    }
    play_queue.pop_front();
  }
  return true;
}

// --real-panel: a touched packet every period while the finger is down and
// reporting is on.
void queue_due_reports() {
  int64_t now = monotonic_ns();
  if (!finger_down || !reporting || now < next_report_ns) return;
  line_queue.push_back(line_chunk{chunk_kind::packet, finger_packet, 0});
  next_report_ns += report_period_ns;
  if (next_report_ns < now) next_report_ns = now + report_period_ns;
}

// --real-panel: played items join the line's queue when they are due.
void queue_due_items() {
  if (reports_held()) return;
  while (!play_queue.empty() && play_queue.front().due_ns <= monotonic_ns()) {
    play_item& item = play_queue.front();
    chunk_kind kind = item.kind == item_kind::packet  ? chunk_kind::packet
                      : item.kind == item_kind::mouse ? chunk_kind::mouse
                                                      : chunk_kind::raw;
    line_queue.push_back(line_chunk{kind, item.bytes, 0});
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
  if (chunk.kind == chunk_kind::answer)
    log_line("ans %lld %02X\n", (long long)started, chunk.bytes[chunk.sent]);
  ++chunk.sent;
  if (chunk.kind == chunk_kind::packet && chunk.sent == 2 && signal_mid_packet != 0) {
    kill(signal_mid_packet, SIGUSR1);
    signal_mid_packet = 0;
  }
  if (chunk.sent < chunk.bytes.size()) return true;
  if (chunk.kind == chunk_kind::packet) {
    log_line("pkt %lld %llu %s\n", (long long)started, (unsigned long long)packet_count,
             hex_of(chunk.bytes).c_str());
    packet_count++;
  } else if (chunk.kind == chunk_kind::mouse) {
    log_line("mpkt %lld %llu %s\n", (long long)started, (unsigned long long)mouse_packet_count,
             hex_of(chunk.bytes).c_str());
    mouse_packet_count++;
  } else if (chunk.kind == chunk_kind::raw) {
    log_line("raw %lld %s\n", (long long)started, hex_of(chunk.bytes).c_str());
  }
  line_queue.pop_front();
  return true;
}

// What the line does in one turn of the main loop; false when it is full.
bool write_to_line() {
  if (!real_panel) return write_answers() && play_due_items();
  queue_due_items();
  queue_due_reports();
  return send_paced();
}

// --- parsing ---------------------------------------------------------------

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool parse_int(const std::string& word, long* value) { return parse_long(word, 10, value); }

// --- packets ---------------------------------------------------------------

constexpr long max_reading = raw_reading_max;

// No coordinate this far out is on the panel (its readings end at 2032, the
// table's offsets at 2175), and the table's arithmetic stays within 32 bits.
bool coordinate_in_reach(long v) { return v >= -65536 && v <= 65536; }

// The inverse of the daemon's direction table: the readings that give X, Y.
void readings_for(long x, long y, long* a, long* b) {
  *a = direction_a(direction, int32_t(x), int32_t(y));
  *b = direction_b(direction, int32_t(x), int32_t(y));
}

bool reading_in_range(long v) { return v >= 0 && v <= max_reading; }

std::vector<uint8_t> packet_bytes(uint8_t click, long a, long b) {
  long xa = a / 127 > 15 ? 15 : a / 127;
  long ya = b / 127 > 15 ? 15 : b / 127;
  return {click, uint8_t(xa), uint8_t(a - 127 * xa), uint8_t(ya), uint8_t(b - 127 * ya)};
}

bool packet_at(uint8_t click, long x, long y, std::vector<uint8_t>* bytes) {
  if (!coordinate_in_reach(x) || !coordinate_in_reach(y)) return false;
  long a, b;
  readings_for(x, y, &a, &b);
  if (!reading_in_range(a) || !reading_in_range(b)) return false;
  *bytes = packet_bytes(click, a, b);
  return true;
}

void queue_item(int64_t due_ns, item_kind kind, std::vector<uint8_t> bytes) {
  play_queue.push_back(play_item{due_ns, kind, std::move(bytes), 0});
}

// Touch packets every interval from (x1, y1) towards (x2, y2) for the given
// time, then a release at (x2, y2).
bool queue_gesture(long x1, long y1, long x2, long y2, long duration_ms) {
  int64_t start = monotonic_ns();
  long steps = duration_ms / (interval_ms > 0 ? interval_ms : 1);
  if (steps < 1) steps = 1;
  std::vector<uint8_t> bytes;
  for (long i = 0; i < steps; i++) {
    long x = x1 + (x2 - x1) * i / steps;
    long y = y1 + (y2 - y1) * i / steps;
    if (!packet_at(0x81, x, y, &bytes)) return false;
    queue_item(start + int64_t(i) * duration_ms * 1000000 / steps, item_kind::packet, bytes);
  }
  if (!packet_at(0x80, x2, y2, &bytes)) return false;
  queue_item(start + int64_t(duration_ms) * 1000000, item_kind::packet, bytes);
  return true;
}

// Packets that wander over the panel, so consecutive ones differ.
void queue_stream(long count, long spacing_us) {
  int64_t start = monotonic_ns();
  for (long i = 0; i < count; i++) {
    long a = 100 + (i * 7) % 1000;
    long b = 100 + (i * 3) % 1000;
    queue_item(start + int64_t(i) * spacing_us * 1000, item_kind::packet, packet_bytes(0x81, a, b));
  }
}

// Touch and mouse packets taking turns, all at one place and one motion.
bool queue_mixed(long count, long spacing_us) {
  std::vector<uint8_t> touch, release, movement;
  if (!packet_at(0x81, 500, 700, &touch) || !packet_at(0x80, 500, 700, &release) ||
      !movement_packet(1, 1, "-", &movement))
    return false;
  int64_t start = monotonic_ns();
  for (long i = 0; i < count; i++) {
    queue_item(start + int64_t(2 * i) * spacing_us * 1000, item_kind::packet, touch);
    queue_item(start + int64_t(2 * i + 1) * spacing_us * 1000, item_kind::mouse, movement);
  }
  queue_item(start + int64_t(2 * count) * spacing_us * 1000, item_kind::packet, release);
  return true;
}

// --- commands --------------------------------------------------------------

bool need_line() {
  if (master_fd >= 0) return true;
  fail("line is hung up");
  return false;
}

bool numbers(const std::vector<std::string>& words, size_t first, size_t required, size_t optional,
             std::vector<long>* values) {
  size_t given = words.size() - first;
  if (given < required || given > required + optional) return false;
  for (size_t i = first; i < words.size(); i++) {
    long v;
    if (!parse_int(words[i], &v)) return false;
    values->push_back(v);
  }
  return true;
}

void run_play_command(const std::string& name, const std::vector<std::string>& words) {
  std::vector<long> v;
  std::vector<uint8_t> bytes;
  bool ok = true;
  if (name == "touch" || name == "release") {
    ok =
        numbers(words, 1, 2, 0, &v) && packet_at(name == "touch" ? 0x81 : 0x80, v[0], v[1], &bytes);
    if (ok) queue_item(0, item_kind::packet, bytes);
  } else if (name == "touch-ab" || name == "release-ab") {
    ok = numbers(words, 1, 2, 0, &v) && reading_in_range(v[0]) && reading_in_range(v[1]);
    if (ok)
      queue_item(0, item_kind::packet, packet_bytes(name == "touch-ab" ? 0x81 : 0x80, v[0], v[1]));
  } else if (name == "packet" || name == "raw") {
    ok = name == "raw" ? words.size() > 1 : words.size() == 6;
    for (size_t i = 1; ok && i < words.size(); i++) {
      uint8_t b;
      ok = parse_byte(words[i], &b);
      bytes.push_back(b);
    }
    if (ok) queue_item(0, name == "raw" ? item_kind::raw : item_kind::packet, bytes);
  } else if (name == "tap" || name == "hold") {
    ok = numbers(words, 1, 2, 1, &v) && queue_gesture(v[0], v[1], v[0], v[1],
                                                      v.size() > 2    ? v[2]
                                                      : name == "tap" ? 100
                                                                      : 1000);
  } else if (name == "drag") {
    ok = numbers(words, 1, 4, 1, &v) &&
         queue_gesture(v[0], v[1], v[2], v[3], v.size() > 4 ? v[4] : 500);
  } else if (name == "move") {
    long dx, dy;
    ok = (words.size() == 3 || words.size() == 4) && parse_int(words[1], &dx) &&
         parse_int(words[2], &dy) &&
         movement_packet(dx, dy, words.size() == 4 ? words[3] : "-", &bytes);
    if (ok) queue_item(0, item_kind::mouse, bytes);
  } else if (name == "reconnect") {
    ok = words.size() == 1;
    if (ok) queue_item(0, item_kind::raw, {0xAA, 0x00});
  } else if (name == "mixed") {
    ok = numbers(words, 1, 1, 1, &v) && v[0] >= 0 && (v.size() < 2 || v[1] >= 0) &&
         queue_mixed(v[0], v.size() > 1 ? v[1] : 0);
  } else if (name == "stream") {
    ok = numbers(words, 1, 1, 1, &v) && v[0] >= 0 && (v.size() < 2 || v[1] >= 0);
    if (ok) queue_stream(v[0], v.size() > 1 ? v[1] : 0);
  }
  if (!ok) {
    play_queue.clear();
    fail("bad arguments or position out of the panel's reach: " + name);
    return;
  }
  wait_state = waiting::queue_drained;
}

void run_reply_command(const std::string& name, const std::vector<std::string>& words) {
  if (name == "reply") {
    uint8_t b;
    if (words.size() == 2 && words[1] == "ack")
      reply_mode = standing_reply::ack;
    else if (words.size() == 2 && words[1] == "silent")
      reply_mode = standing_reply::silent;
    else if (words.size() == 2 && parse_byte(words[1], &b)) {
      reply_mode = standing_reply::byte;
      reply_byte = b;
    } else
      return fail("usage: reply ack|silent|XX");
    return reply("ok");
  }
  std::deque<std::vector<uint8_t>> answers;
  for (size_t i = 1; i < words.size(); i++) {
    std::vector<uint8_t> answer;
    if (!parse_answer(words[i], &answer)) return fail("bad reply-next token: " + words[i]);
    answers.push_back(answer);
  }
  next_replies = answers;
  reply("ok");
}

void run_panel_command(const std::string& name, const std::vector<std::string>& words) {
  if (!real_panel) return fail(name + " needs --real-panel");
  std::vector<long> v;
  if (name == "pace" || name == "signal-mid-packet") {
    if (!numbers(words, 1, 1, 0, &v) || v[0] < 0) return fail("usage: " + name + " N");
    if (name == "pace")
      pace_ns = int64_t(v[0]) * 1000;
    else
      signal_mid_packet = pid_t(v[0]);
    return reply("ok");
  }
  if (name == "finger") {
    std::vector<uint8_t> bytes;
    if (!numbers(words, 1, 2, 0, &v) || !packet_at(0x81, v[0], v[1], &bytes))
      return fail("usage: finger X Y, on the panel");
    if (!finger_down) next_report_ns = monotonic_ns();
    finger_down = true;
    finger_packet = bytes;
    return reply("ok");
  }
  if (!finger_down) return fail("no finger on the panel");
  finger_down = false;
  if (reporting) {
    std::vector<uint8_t> release = finger_packet;
    release[0] = 0x80;
    line_queue.push_back(line_chunk{chunk_kind::packet, release, 0});
  }
  reply("ok");
}

void run_command(std::string_view line) {
  std::vector<std::string> words = split_words(line);
  if (words.empty() || words[0][0] == '#') return;
  const std::string& name = words[0];
  std::vector<long> v;
  if (name == "reply" || name == "reply-next") return run_reply_command(name, words);
  if (name == "mouse") {
    if (words.size() != 2 || !configure_mouse(words[1])) return fail("usage: mouse none|ID");
    return reply("ok");
  }
  if (name == "signal-on") {
    if (!signal_on_command(words)) return fail("usage: signal-on CMD PID");
    return reply("ok");
  }
  if (name == "mouse-reply") {
    if (!script_mouse_reply(words)) return fail("usage: mouse-reply CMD TOKEN [N]");
    return reply("ok");
  }
  if (name == "direction" || name == "interval") {
    if (!numbers(words, 1, 1, 0, &v) || v[0] < 0) return fail("usage: " + name + " N");
    if (name == "direction")
      direction = int(v[0]);
    else
      interval_ms = v[0];
    return reply("ok");
  }
  if (name == "sleep") {
    if (!numbers(words, 1, 1, 0, &v)) return fail("usage: sleep MS");
    wait_state = waiting::sleeping;
    wait_deadline_ns = monotonic_ns() + int64_t(v[0]) * 1000000;
    return;
  }
  if (name == "wait-rx") {
    if (!numbers(words, 1, 1, 1, &v)) return fail("usage: wait-rx N [MS]");
    wait_state = waiting::received;
    wait_count = uint64_t(v[0]);
    wait_deadline_ns = monotonic_ns() + int64_t(v.size() > 1 ? v[1] : 10000) * 1000000;
    return;
  }
  if (name == "wait-drained") {
    if (!numbers(words, 1, 0, 1, &v)) return fail("usage: wait-drained [MS]");
    if (!need_line()) return;
    wait_state = waiting::line_drained;
    wait_deadline_ns = monotonic_ns() + int64_t(v.empty() ? 10000 : v[0]) * 1000000;
    return;
  }
  if (name == "finger" || name == "lift" || name == "pace" || name == "signal-mid-packet")
    return run_panel_command(name, words);
  if (name == "count")
    return reply("ok " + std::to_string(received_count) + " " + std::to_string(packet_count));
  if (name == "hangup") {
    hang_up();
    return reply("ok");
  }
  if (name == "echo") {
    size_t at = line.find("echo") + 4;
    while (at < line.size() && line[at] == ' ') at++;
    printf("%.*s\n", int(line.size() - at), line.data() + at);
    fflush(stdout);
    return;
  }
  if (name == "quit") {
    flush_log();
    exit(0);
  }
  static constexpr std::string_view play_commands[] = {
      "touch", "release", "touch-ab", "release-ab", "packet",    "raw",  "tap",
      "hold",  "drag",    "stream",   "move",       "reconnect", "mixed"};
  for (std::string_view play : play_commands) {
    if (name == play) {
      if (need_line()) run_play_command(name, words);
      return;
    }
  }
  fail("unknown command: " + name);
}

// Bytes written to the line that the daemon has not read yet.
int unread_bytes() {
  int unread = 0;
  if (slave_fd < 0 || ioctl(slave_fd, FIONREAD, &unread) < 0) return 0;
  return unread;
}

// Answers the command in progress once what it waits for has happened.
void finish_waiting_command() {
  int64_t now = monotonic_ns();
  switch (wait_state) {
    case waiting::nothing:
      return;
    case waiting::queue_drained:
      if (!play_queue.empty() || !line_queue.empty()) return;
      reply("ok");
      break;
    case waiting::received:
      if (received_count >= wait_count)
        reply("ok " + std::to_string(received_count));
      else if (now >= wait_deadline_ns)
        reply("timeout " + std::to_string(received_count));
      else
        return;
      break;
    case waiting::sleeping:
      if (now < wait_deadline_ns) return;
      reply("ok");
      break;
    case waiting::line_drained: {
      int unread = unread_bytes();
      if (unread == 0 && play_queue.empty() && line_queue.empty())
        reply("ok");
      else if (now >= wait_deadline_ns)
        reply("timeout " + std::to_string(unread));
      else
        return;
      break;
    }
  }
  wait_state = waiting::nothing;
}

// --- input of commands -----------------------------------------------------

std::string stdin_buffer;         // a partly read command line
bool stdin_closed = false;        // end of input reached
std::vector<std::string> script;  // --script lines
size_t script_next = 0;           // next script line to run

// Takes the next whole command line, if one is there.
bool next_command(std::string* line) {
  if (!interactive) {
    if (script_next >= script.size()) return false;
    *line = script[script_next++];
    return true;
  }
  size_t newline = stdin_buffer.find('\n');
  if (newline == std::string::npos) return false;
  *line = stdin_buffer.substr(0, newline);
  stdin_buffer.erase(0, newline + 1);
  return true;
}

void read_stdin() {
  char buffer[4096];
  ssize_t n = read(0, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    stdin_closed = true;
    return;
  }
  stdin_buffer.append(buffer, size_t(n));
}

void load_script(const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) {
    perror(path);
    exit(2);
  }
  char line[4096];
  while (fgets(line, sizeof line, file)) {
    size_t length = strcspn(line, "\r\n");
    script.emplace_back(line, length);
  }
  fclose(file);
}

// How long the main loop may sleep: -1 for as long as nothing happens.
int64_t poll_timeout_ns(bool line_full) {
  int64_t next = INT64_MAX;
  if (!play_queue.empty() && !line_full && !reports_held()) next = play_queue.front().due_ns;
  if (!line_queue.empty() && !line_full) next = next < next_byte_ns ? next : next_byte_ns;
  if (finger_down && reporting) next = next < next_report_ns ? next : next_report_ns;
  if (wait_state == waiting::received || wait_state == waiting::sleeping)
    next = next < wait_deadline_ns ? next : wait_deadline_ns;
  // Nothing signals that the daemon has read the line: look again soon.
  if (wait_state == waiting::line_drained) next = monotonic_ns() + 2000000;
  if (next == INT64_MAX) return -1;
  int64_t left = next - monotonic_ns();
  return left > 0 ? left : 0;
}

void usage() {
  fprintf(stderr,
          "usage: panel-sim [--log FILE] [--script FILE] [--direction N] [--interval MS]\n"
          "                 [--mouse none|ID] [--real-panel]\n");
  exit(2);
}

void parse_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg == "--real-panel") {
      real_panel = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--log") {
      log_fd = open(value, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (log_fd < 0) {
        perror(value);
        exit(2);
      }
    } else if (arg == "--script") {
      load_script(value);
      interactive = false;
    } else if (arg == "--direction") {
      direction = atoi(value);
    } else if (arg == "--interval") {
      interval_ms = atol(value);
    } else if (arg == "--mouse") {
      if (!configure_mouse(value)) usage();
    } else {
      usage();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  parse_arguments(argc, argv);
  open_pty();
  for (;;) {
    if (master_fd >= 0) read_from_daemon();
    bool line_full = false;
    if (master_fd >= 0) line_full = !write_to_line();
    finish_waiting_command();
    std::string line;
    while (wait_state == waiting::nothing && next_command(&line)) {
      run_command(line);
      if (master_fd >= 0) line_full = !write_to_line();
      finish_waiting_command();
    }
    if (interactive && stdin_closed && wait_state == waiting::nothing) break;
    flush_log();

    pollfd fds[2];
    nfds_t count = 0;
    if (master_fd >= 0) {
      fds[count++] = pollfd{
          master_fd, short(POLLIN | (line_full || !pending_answers.empty() ? POLLOUT : 0)), 0};
    }
    // The next command line is read only once the last one is done, so a
    // writer that runs ahead of the line waits in its write (the pipe
    // fills) instead of piling up commands here.
    bool want_stdin = interactive && !stdin_closed && wait_state == waiting::nothing &&
                      stdin_buffer.find('\n') == std::string::npos;
    if (want_stdin) fds[count++] = pollfd{0, POLLIN, 0};
    int64_t timeout_ns = poll_timeout_ns(line_full);
    timespec timeout = {time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
    int ready = ppoll(fds, count, timeout_ns < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      perror("panel-sim: poll");
      return 2;
    }
    if (want_stdin && ready > 0 && fds[count - 1].revents) read_stdin();
  }
  flush_log();
  return 0;
}
