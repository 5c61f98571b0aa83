/*
 * Collects standard input into lines and runs each as one command. read_commands keeps an
 * unfinished line in the caller's string between calls and hands whole ones to run_command, which
 * paints the desktop, sends bytes to the viewer or steers the stream. A false result travels back
 * up to the main loop and ends the program.
 */
#include "commands.h"

#include <rfb/rfb.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "bytes.h"
#include "desktop.h"
#include "output.h"
#include "replies.h"
#include "session.h"
#include "stream.h"

namespace {

// Where a command takes arguments, its condition usually tests them with the word, so a known word
// with wrong arguments falls to the last else and is answered as bad.
bool run_command(const std::string& line) {
  char word[64] = {};
  int skip = 0;
  // The blank before %n skips to the first argument: for "fill 0 0 9 9 ff0000" skip becomes 5. %n
  // is not counted in the result, and a blank line ends here without an answer.
  if (sscanf(line.c_str(), "%63s %n", word, &skip) < 1) return true;
  std::string rest = line.substr(static_cast<size_t>(skip));
  std::string cmd = word, bytes;
  int x, y, w, h;
  unsigned colour;
  long count;
  bool ok = true;
  if (cmd == "fill" && sscanf(rest.c_str(), "%d %d %d %d %x", &x, &y, &w, &h, &colour) == 5) {
    // ff8000 becomes red 255, green 128, blue 0.
    paint(x, y, w, h, false, pixel_of(colour >> 16 & 255, colour >> 8 & 255, colour & 255));
  } else if (cmd == "pattern" && sscanf(rest.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) {
    paint(x, y, w, h, true, 0);
  } else if (cmd == "resize" && sscanf(rest.c_str(), "%d %d", &w, &h) == 2 && w > 0 && h > 0) {
    resize_desktop(w, h);
    forget_stream_frames();
  } else if (cmd == "resize-storm" && sscanf(rest.c_str(), "%ld", &count) == 1 && count > 0 &&
             count < 65536) {
    // The update header counts rectangles in 16 bits, hence the limit of 65535.
    send_raw(resize_storm(static_cast<int>(count)));
  } else if (cmd == "cuttext" && parse_hex(rest, bytes)) {
    rfbSendServerCutText(screen, bytes.data(), static_cast<int>(bytes.size()));
  } else if (cmd == "cuttext-repeat" && sscanf(rest.c_str(), "%ld %x", &count, &colour) == 2 &&
             count >= 0) {
    bytes.assign(static_cast<size_t>(count), static_cast<char>(colour));
    rfbSendServerCutText(screen, bytes.data(), static_cast<int>(bytes.size()));
  } else if (cmd == "led" && sscanf(rest.c_str(), "%d", &x) == 1) {
    send_raw(led_state(x));
  } else if (cmd == "chat" && rest == "open") {
    send_raw(chat(rfbTextChatOpen, ""));
  } else if (cmd == "chat" && rest == "close") {
    send_raw(chat(rfbTextChatClose, ""));
  } else if (cmd == "chat" && rest == "finished") {
    send_raw(chat(rfbTextChatFinished, ""));
  } else if (cmd == "chat" && rest.rfind("message ", 0) == 0) {
    std::string text = rest.substr(8);
    send_raw(chat(static_cast<uint32_t>(text.size()), text));
  } else if (cmd == "raw" && parse_hex(rest, bytes)) {
    send_raw(bytes);
  } else if (cmd == "raw-paused" && sscanf(rest.c_str(), "%ld %n", &count, &skip) == 1 &&
             count >= 0 && count <= 60000) {
    std::string rest_bytes;
    std::string parts = rest.substr(static_cast<size_t>(skip));
    size_t space = parts.find(' ');
    // Both hex parts must parse before anything is sent, so a bad second part cannot leave the
    // viewer with only the first.
    ok = space != std::string::npos && parse_hex(parts.substr(0, space), bytes) &&
         parse_hex(parts.substr(space + 1), rest_bytes);
    if (ok) send_raw_paused(bytes, static_cast<int>(count), rest_bytes);
  } else if (cmd == "close-mid-update") {
    send_raw(half_update());
    close_viewer();
  } else if (cmd == "stall-mid-update") {
    send_raw(half_update(), true);
  } else if (cmd == "reset") {
    reset_viewer();
  } else if (cmd == "close") {
    close_viewer();
  } else if (cmd == "stream" && rest == "on") {
    start_stream();
  } else if (cmd == "stream" && rest == "off") {
    stop_stream();
  } else if (cmd == "requests" && rest == "release") {
    release_requests();
  } else if (cmd == "stats") {
    say("frames %ld", stream_frames_sent());
  } else if (cmd == "quit") {
    return false;
  } else {
    ok = false;
  }
  say(ok ? "ok %s" : "bad %s", word);
  return true;
}

}  // namespace

bool read_commands(std::string& partial) {
  char buf[65536];
  ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) return false;
  partial.append(buf, static_cast<size_t>(n));
  size_t nl;
  // One read may bring several lines or only a piece of one, which waits in partial for its
  // newline.
  while ((nl = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, nl);
    partial.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines behind a quit are not run.
    if (!run_command(line)) return false;
  }
  return true;
}
