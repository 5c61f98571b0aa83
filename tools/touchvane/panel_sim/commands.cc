/*
 * Runs the simulator's text commands, taken either from standard input or from a loaded script.
 * run_command() splits a line and either answers it at once or records in wait_state what must
 * happen first, and finish_waiting_command() later checks that condition and gives the answer.
 * Commands that put bytes on the line always take the second route. The remaining functions tell
 * an event loop when to read input, when to wake and when to stop. One command is in progress at a
 * time, so the next line may be run only once command_waiting() is false.
 */
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "event_log.h"
#include "line.h"
#include "mouse.h"
#include "packets.h"
#include "pty.h"
#include "replies.h"
#include "words.h"

// True takes commands from standard input and prints an answer to them; false takes them from
// script, prints no answers and ends the program on the first failure.
bool interactive = true;

namespace {

// What the command in progress waits for before it is answered.
enum class waiting { nothing, queue_drained, received, sleeping, line_drained };

// Set by the command that has to wait and cleared only in finish_waiting_command(). Running
// another command before that would overwrite the wait and lose its answer.
waiting wait_state = waiting::nothing;
uint64_t wait_count = 0;       // for waiting::received
// A point on the monotonic_ns() clock, not a duration.
int64_t wait_deadline_ns = 0;  // for the waits with a time limit

std::string stdin_buffer;         // a partly read command line
bool stdin_closed = false;        // end of input reached
std::vector<std::string> script;  // --script lines
size_t script_next = 0;           // next script line to run

void reply(const std::string& text) {
  flush_log();
  if (!interactive) return;
  printf("%s\n", text.c_str());
  fflush(stdout);
}

// Returns in interactive mode, so callers must leave the command themselves; in script mode it
// exits with status 2.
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

// Does nothing when the line is already down, so a second hangup is still answered "ok" but logs
// no second entry.
void hang_up() {
  if (master_fd < 0) return;
  close_pty();
  forget_line();
  log_line("hangup %lld\n", (long long)monotonic_ns());
}

// Runs of blanks never produce an empty word, which is what lets run_command() look at words[0][0]
// once it knows the list is not empty.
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

// Reports the failure itself, so a caller just returns; calling fail() again would give two
// answers to one command.
bool need_line() {
  if (master_fd >= 0) return true;
  fail("line is hung up");
  return false;
}

// Parses words from index first on, which must not exceed words.size() or the subtraction wraps.
// "tap 10 20 300" with first 1, required 2 and optional 1 has given = 3 and passes; a fourth
// number is refused. Values are appended, and after a false return may hold only some of the
// numbers, so callers test the result before indexing.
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

// Each branch checks its arguments and queues its bytes, leaving ok false if either step is
// refused. Success prints nothing here: the "ok" comes from finish_waiting_command() once the line
// is idle.
void run_play_command(const std::string& name, const std::vector<std::string>& words) {
  std::vector<long> v;
  std::vector<uint8_t> bytes;
  bool ok = true;
  if (name == "touch" || name == "release") {
    ok =
        numbers(words, 1, 2, 0, &v) && packet_at(name == "touch" ? 0x81 : 0x80, v[0], v[1], &bytes);
    if (ok) queue_item(0, item_kind::packet, bytes);
  } else if (name == "touch-ab" || name == "release-ab") {
    // Unlike touch, which has packet_at() turn a position into bytes and possibly refuse it, this
    // passes the two numbers on as readings after a range check.
    ok = numbers(words, 1, 2, 0, &v) && reading_in_range(v[0]) && reading_in_range(v[1]);
    if (ok)
      queue_item(0, item_kind::packet, packet_bytes(name == "touch-ab" ? 0x81 : 0x80, v[0], v[1]));
  } else if (name == "packet" || name == "raw") {
    // A packet is the name plus exactly five bytes, hence six words; raw takes one byte or more.
    ok = name == "raw" ? words.size() > 1 : words.size() == 6;
    for (size_t i = 1; ok && i < words.size(); i++) {
      uint8_t b;
      ok = parse_byte(words[i], &b);
      bytes.push_back(b);
    }
    if (ok) queue_item(0, name == "raw" ? item_kind::raw : item_kind::packet, bytes);
  } else if (name == "tap" || name == "hold") {
    // Both are gestures that end where they start and differ only in the default third number:
    // "tap 10 20" uses 100, "hold 10 20" uses 1000.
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
    // Must come before fail(), which does not return in script mode.
    drop_queued_items();
    fail("bad arguments or position out of the panel's reach: " + name);
    return;
  }
  wait_state = waiting::queue_drained;
}

void run_reply_command(const std::string& name, const std::vector<std::string>& words) {
  if (name == "reply") {
    uint8_t b;
    if (words.size() == 2 && words[1] == "ack")
      set_standing_reply(standing_reply::ack, ack_byte);
    else if (words.size() == 2 && words[1] == "silent")
      set_standing_reply(standing_reply::silent, ack_byte);
    else if (words.size() == 2 && parse_byte(words[1], &b))
      set_standing_reply(standing_reply::byte, b);
    else
      return fail("usage: reply ack|silent|XX");
    return reply("ok");
  }
  // All tokens are parsed before set_next_replies() is called, so one bad token leaves the earlier
  // setting untouched.
  std::deque<std::vector<uint8_t>> answers;
  for (size_t i = 1; i < words.size(); i++) {
    std::vector<uint8_t> answer;
    if (!parse_answer(words[i], &answer)) return fail("bad reply-next token: " + words[i]);
    answers.push_back(answer);
  }
  set_next_replies(answers);
  reply("ok");
}

void run_panel_command(const std::string& name, const std::vector<std::string>& words) {
  if (!real_panel) return fail(name + " needs --real-panel");
  std::vector<long> v;
  // The pace is multiplied by 1000 to give nanoseconds, so "pace 250" sets 250000 ns, or 250
  // microseconds.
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
    put_finger(bytes);
    return reply("ok");
  }
  // Only "lift" gets this far, since run_command() sends just four names here and the other three
  // have returned.
  if (!finger_on_panel()) return fail("no finger on the panel");
  lift_finger();
  reply("ok");
}

}  // namespace

void run_command(std::string_view line) {
  std::vector<std::string> words = split_words(line);
  // Blank lines and comments get no answer at all, so a program driving the simulator must not
  // wait for one.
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
    // N is compared with received_count as it stands, with no starting point taken here, so it is
    // a total and not a number of further bytes. The limit defaults to 10000 ms.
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
    // Works on the raw line, not the split words, so spacing inside the text survives. It bypasses
    // reply(), so the text is printed in script mode too and no "ok" follows.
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
  // Keep this list in step with the branches of run_play_command(): a name found here without a
  // branch there would queue nothing and still be answered "ok".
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

// Meant to be called repeatedly. A return inside the switch keeps the command waiting; a break
// means it was answered and clears the wait. In script mode a timeout is silent and the next line
// runs.
void finish_waiting_command() {
  int64_t now = monotonic_ns();
  switch (wait_state) {
    case waiting::nothing:
      return;
    case waiting::queue_drained:
      // This wait has no time limit.
      if (!line_idle()) return;
      reply("ok");
      break;
    case waiting::received:
      // The count is tested before the clock, so reaching it just as the limit passes still gives
      // "ok".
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
      // Both conditions are needed: "timeout 0" means nothing was left unread but the line was not
      // yet idle.
      int unread = unread_bytes();
      if (unread == 0 && line_idle())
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

// Does not look at wait_state; the caller has to. Interactive text without a newline stays in the
// buffer until the rest arrives.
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
  // A read error other than an interruption counts as end of input too.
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
    // Cutting at either character lets files with CRLF line ends work.
    size_t length = strcspn(line, "\r\n");
    script.emplace_back(line, length);
  }
  fclose(file);
}

bool command_waiting() { return wait_state != waiting::nothing; }

// Ignores stdin_buffer, so complete lines still held there should be run before this is asked. It
// is never true in script mode.
bool commands_done() { return interactive && stdin_closed && wait_state == waiting::nothing; }

// Input is left unread while a command waits or a complete line is still buffered.
bool wants_command_input() {
  return interactive && !stdin_closed && wait_state == waiting::nothing &&
         stdin_buffer.find('\n') == std::string::npos;
}

// Takes the caller's next wake-up time and moves it forward if a timed wait ends sooner: 900 with
// a deadline of 700 gives 700. Waiting for the line to drain is polled instead, every 2 ms.
int64_t command_deadline_ns(int64_t next) {
  if (wait_state == waiting::received || wait_state == waiting::sleeping)
    next = next < wait_deadline_ns ? next : wait_deadline_ns;
  if (wait_state == waiting::line_drained) next = monotonic_ns() + 2000000;
  return next;
}
