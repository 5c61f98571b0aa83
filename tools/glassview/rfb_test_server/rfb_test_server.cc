// rfb-test-server: a scripted VNC server for glassview's black-box tests.
//
//   rfb-test-server [--size WxH] [--password PW] [--fail-reason TEXT]
//                   [--reject TEXT] [--name-hex HEX] [--claim-size WxH]
//                   [--log FILE] [--hold-requests]
//
// Listens on an ephemeral port of 127.0.0.1 and prints "port N" on standard
// output.  The desktop starts with the known pattern: pixel (x, y) has red
// x % 256, green y % 256, blue (x ^ y) % 256.
//
// Records, one line per message from the viewer, on standard output (or the
// --log file), flushed at once:
//   ProtocolVersion 3.8
//   SecurityType 2                    the type the viewer chose
//   Auth ok | Auth failed
//   ClientInit shared=1
//   SetPixelFormat bpp=32 depth=24 big_endian=0 true_colour=1 red_max=255
//       green_max=255 blue_max=255 red_shift=16 green_shift=8 blue_shift=0
//   SetEncodings 16 7 ... -223        signed decimal, in the viewer's order
//   FramebufferUpdateRequest incremental=0 x=0 y=0 w=640 h=480
//   KeyEvent down=1 key=0xff0d
//   PointerEvent mask=1 x=10 y=3
//   ClientCutText length=5 hex=c3a974c3a9
//   TextChat open|close|finished | TextChat message hex=...
//   Message type=N length=L           other known messages
//   Unknown type=N                    parsing stops; bytes are still relayed
//   Connected | Disconnected
//
// Commands, one per line on standard input; each is answered "ok WORD" on
// standard output once done (messages queued by the library go out with the
// viewer's next update request):
//   fill X Y W H RRGGBB     paint a rectangle and mark it modified
//   pattern X Y W H         repaint the known pattern there
//   resize W H              new desktop size (library NewFBSize), pattern
//   resize-storm N          one update carrying N desktop-size rectangles of
//                           varying size, the last one the real size
//   cuttext HEX             ServerCutText with these bytes
//   cuttext-repeat N HEXBYTE  ServerCutText of N copies of one byte
//   led N                   keyboard LED state N
//   chat open|close|finished, chat message TEXT   text-chat messages, each
//                           after an update saying the server takes text
//                           chat (which draws an update request)
//   raw HEX                 bytes written as they are to the viewer
//   close-mid-update        half of a full-screen raw update, then close
//   stall-mid-update        half of a full-screen raw update, then nothing
//                           more: the connection stays open, the viewer's
//                           messages are still recorded, the library's
//                           output is dropped
//   reset                   close the viewer's connection with a TCP reset
//   close                   close the viewer's connection
//   stream on|off           keep sending full-screen frames, one per request
//   stats                   prints "frames N": frames sent while streaming
//   requests release        passes on the update requests that
//                           --hold-requests kept from the library, and all
//                           later ones (they are recorded as they arrive)
//   quit                    exit (so does end of standard input)
//
// The server speaks the handshake with the viewer itself, so that security
// types, failure reasons and the ServerInit (claimed size, raw name bytes)
// are under the test's control, then hands the connection to libvncserver
// through a socket pair and relays both directions, decoding what the
// viewer sends on the way.  JPEG quality levels (and the extended
// clipboard) are taken out of the viewer's encodings (they are recorded as
// sent), and the cursor is invisible, so that the pixels the viewer gets are
// exact.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rfb/rfb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct options {
  int width = 640;
  int height = 480;
  std::string password;  // non-empty: VNC authentication
  std::string fail_reason = "Authentication failed";
  std::string reject;  // non-empty: refuse with this reason
  std::string name = "rfb-test-server";
  int claim_width = 0;  // non-zero: ServerInit claims this size
  int claim_height = 0;
};

// One viewer connection: its TCP socket and our end of the library's pair.
struct session {
  int client_fd = -1;
  int tap_fd = -1;
  std::mutex write_mutex;  // serialises writes to client_fd
  std::mutex tap_mutex;    // serialises writes to tap_fd
  std::string held;        // update requests kept back, under tap_mutex
  std::atomic<bool> relaying{false};
  bool stalled = false;            // the library's output is dropped, under write_mutex
  std::atomic<bool> reset{false};  // end with a TCP reset rather than a close
};

options opts;                                  // command-line settings
rfbScreenInfoPtr screen;                       // the library's server
char* framebuffer;                             // current desktop pixels
FILE* record_file;                             // where client messages are recorded
std::mutex output_mutex;                       // one line at a time on the outputs
std::shared_ptr<session> current;              // latest connection, for commands
std::mutex current_mutex;                      // guards current
int wake_pipe[2];                              // session threads wake the main loop
std::mutex pending_mutex;                      // guards pending_lib_fds
std::vector<int> pending_lib_fds;              // pairs waiting for rfbNewClient
bool streaming;                                // stream mode is on
std::atomic<bool> holding_requests;            // update requests wait for release
std::atomic<bool> frame_done{false};           // an update went out while streaming
long frames_sent;                              // frames sent in stream mode
std::vector<std::vector<char>> stream_frames;  // precomputed stream content

// One whole line at a time, so the record and the answers never interleave.
void print_line(FILE* out, const char* fmt, va_list ap) {
  std::lock_guard<std::mutex> lock(output_mutex);
  vfprintf(out, fmt, ap);
  fputc('\n', out);
  fflush(out);
}

void record(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(record_file, fmt, ap);
  va_end(ap);
}

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(stdout, fmt, ap);
  va_end(ap);
}

[[noreturn]] void die(const char* what) {
  perror(what);
  exit(1);
}

bool write_all(int fd, const void* data, size_t len) {
  auto p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t len) {
  auto p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v >> 8 & 0xff);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xffff);
}

std::string hex_of(const unsigned char* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool parse_hex(const std::string& text, std::string& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end;
    long v = strtol(pair, &end, 16);
    if (*end) return false;
    out += static_cast<char>(v);
  }
  return true;
}

bool parse_size(const char* text, int& w, int& h) {
  return sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

// ---- pixels ---------------------------------------------------------------

uint32_t pixel_of(int r, int g, int b) {
  const rfbPixelFormat& f = screen->serverFormat;
  return static_cast<uint32_t>(r) << f.redShift | static_cast<uint32_t>(g) << f.greenShift |
         static_cast<uint32_t>(b) << f.blueShift;
}

uint32_t pattern_pixel(int x, int y) { return pixel_of(x & 255, y & 255, (x ^ y) & 255); }

// Clips the rectangle to the desktop; false when nothing is left.
bool clip(int& x, int& y, int& w, int& h) {
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > screen->width) w = screen->width - x;
  if (y + h > screen->height) h = screen->height - y;
  return w > 0 && h > 0;
}

void paint(int x, int y, int w, int h, bool use_pattern, uint32_t colour) {
  if (!clip(x, y, w, h)) return;
  auto pixels = reinterpret_cast<uint32_t*>(framebuffer);
  for (int row = y; row < y + h; row++)
    for (int col = x; col < x + w; col++)
      pixels[row * screen->width + col] = use_pattern ? pattern_pixel(col, row) : colour;
  rfbMarkRectAsModified(screen, x, y, x + w, y + h);
}

char* new_pattern_buffer(int w, int h) {
  auto buffer = static_cast<uint32_t*>(malloc(static_cast<size_t>(w) * h * 4));
  if (!buffer) die("malloc");
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) buffer[y * w + x] = pattern_pixel(x, y);
  return reinterpret_cast<char*>(buffer);
}

// ---- handshake with the viewer ----------------------------------------------

void send_reason(int fd, const std::string& reason) {
  std::string s;
  put32(s, static_cast<uint32_t>(reason.size()));
  s += reason;
  write_all(fd, s.data(), s.size());
}

bool check_vnc_auth(int fd) {
  unsigned char challenge[16], expected[16], response[16];
  for (auto& c : challenge) c = static_cast<unsigned char>(random());
  memcpy(expected, challenge, 16);
  rfbEncryptBytes(expected, const_cast<char*>(opts.password.c_str()));
  if (!write_all(fd, challenge, 16) || !read_all(fd, response, 16)) return false;
  return memcmp(expected, response, 16) == 0;
}

bool client_handshake(int fd) {
  if (!write_all(fd, "RFB 003.008\n", 12)) return false;
  char version[13] = {};
  int major, minor;
  if (!read_all(fd, version, 12) || sscanf(version, "RFB %d.%d", &major, &minor) != 2) return false;
  record("ProtocolVersion %d.%d", major, minor);
  unsigned char type = opts.password.empty() ? rfbNoAuth : rfbVncAuth;
  if (!opts.reject.empty()) {
    if (minor >= 7) {
      write_all(fd, "\0", 1);
    } else {
      std::string s;
      put32(s, rfbConnFailed);
      write_all(fd, s.data(), s.size());
    }
    send_reason(fd, opts.reject);
    return false;
  }
  if (minor >= 7) {
    unsigned char offer[2] = {1, type}, choice;
    if (!write_all(fd, offer, 2) || !read_all(fd, &choice, 1)) return false;
    record("SecurityType %d", choice);
    if (choice != type) return false;
  } else {
    std::string s;
    put32(s, type);
    write_all(fd, s.data(), s.size());
  }
  bool ok = type == rfbNoAuth || check_vnc_auth(fd);
  if (type == rfbVncAuth || minor >= 8) {
    std::string s;
    put32(s, ok ? rfbVncAuthOK : rfbVncAuthFailed);
    write_all(fd, s.data(), s.size());
    if (!ok && minor >= 8) send_reason(fd, opts.fail_reason);
  }
  if (type == rfbVncAuth) record("Auth %s", ok ? "ok" : "failed");
  if (!ok) return false;
  unsigned char shared;
  if (!read_all(fd, &shared, 1)) return false;
  record("ClientInit shared=%d", shared);
  return true;
}

// Plays the viewer's part of the handshake towards the library (no
// authentication) and returns its ServerInit, rewritten as the options say.
bool library_handshake(int fd, std::string& server_init) {
  char version[12];
  unsigned char count, types[255], result[4], head[24];
  if (!read_all(fd, version, 12) || !write_all(fd, "RFB 003.008\n", 12)) return false;
  if (!read_all(fd, &count, 1) || count == 0 || !read_all(fd, types, count)) return false;
  unsigned char none = rfbNoAuth, shared = 1;
  if (!write_all(fd, &none, 1) || !read_all(fd, result, 4) || be32(result) != 0) return false;
  if (!write_all(fd, &shared, 1) || !read_all(fd, head, 24)) return false;
  std::string name(be32(head + 20), '\0');
  if (!read_all(fd, name.data(), name.size())) return false;
  server_init.assign(reinterpret_cast<char*>(head), 20);
  if (opts.claim_width) {
    server_init[0] = static_cast<char>(opts.claim_width >> 8);
    server_init[1] = static_cast<char>(opts.claim_width);
    server_init[2] = static_cast<char>(opts.claim_height >> 8);
    server_init[3] = static_cast<char>(opts.claim_height);
  }
  put32(server_init, static_cast<uint32_t>(opts.name.size()));
  server_init += opts.name;
  return true;
}

// ---- decoding what the viewer sends ---------------------------------------

// Length of the complete message at the start of buf, 0 when more bytes are
// needed, -1 for a type this server does not know.
long message_length(const unsigned char* p, size_t n) {
  if (n < 1) return 0;
  auto need = [n](size_t k) { return n >= k; };
  switch (p[0]) {
    case rfbSetPixelFormat:
      return 20;
    case rfbSetEncodings:
      return need(4) ? 4 + 4L * be16(p + 2) : 0;
    case rfbFramebufferUpdateRequest:
      return 10;
    case rfbKeyEvent:
      return 8;
    case rfbPointerEvent:
      return 6;
    case rfbClientCutText:
      return need(8) ? 8 + static_cast<long>(be32(p + 4)) : 0;
    case rfbTextChat: {
      if (!need(8)) return 0;
      uint32_t len = be32(p + 4);
      return len >= rfbTextChatFinished ? 8 : 8 + static_cast<long>(len);
    }
    case rfbSetScale:
      return 4;
    case rfbSetServerInput:
      return 4;
    case rfbSetSW:
      return 6;
    case rfbPalmVNCSetScaleFactor:
      return 4;
    case 150:
      return 10;  // EnableContinuousUpdates
    case 248:
      return need(9) ? 9 + static_cast<long>(p[8]) : 0;  // Fence
    case rfbXvp:
      return 4;
    case rfbSetDesktopSize:
      return need(6) ? 8 + 16L * p[6] : 0;
    case 255:
      return 12;  // QEMU extended key event
    default:
      return -1;
  }
}

void record_message(const unsigned char* p, size_t len) {
  switch (p[0]) {
    case rfbSetPixelFormat:
      record(
          "SetPixelFormat bpp=%d depth=%d big_endian=%d true_colour=%d red_max=%d green_max=%d "
          "blue_max=%d red_shift=%d green_shift=%d blue_shift=%d",
          p[4], p[5], p[6], p[7], be16(p + 8), be16(p + 10), be16(p + 12), p[14], p[15], p[16]);
      break;
    case rfbSetEncodings: {
      std::string list;
      for (size_t i = 4; i + 4 <= len; i += 4)
        list += " " + std::to_string(static_cast<int32_t>(be32(p + i)));
      record("SetEncodings%s", list.c_str());
      break;
    }
    case rfbFramebufferUpdateRequest:
      record("FramebufferUpdateRequest incremental=%d x=%d y=%d w=%d h=%d", p[1], be16(p + 2),
             be16(p + 4), be16(p + 6), be16(p + 8));
      break;
    case rfbKeyEvent:
      record("KeyEvent down=%d key=0x%04x", p[1], be32(p + 4));
      break;
    case rfbPointerEvent:
      record("PointerEvent mask=%d x=%d y=%d", p[1], be16(p + 2), be16(p + 4));
      break;
    case rfbClientCutText:
      record("ClientCutText length=%u hex=%s", be32(p + 4), hex_of(p + 8, len - 8).c_str());
      break;
    case rfbTextChat: {
      uint32_t n = be32(p + 4);
      if (n == rfbTextChatOpen)
        record("TextChat open");
      else if (n == rfbTextChatClose)
        record("TextChat close");
      else if (n == rfbTextChatFinished)
        record("TextChat finished");
      else
        record("TextChat message hex=%s", hex_of(p + 8, len - 8).c_str());
      break;
    }
    default:
      record("Message type=%d length=%zu", p[0], len);
      break;
  }
}

// Lossy JPEG quality levels (tight's and TigerVNC's fine ones) would spoil
// pixel-exact comparisons, so the library never hears of them; nor of the
// extended clipboard, after whose announcement libvncserver 0.9.14 sends
// TigerVNC's viewer no more updates.
constexpr int32_t extended_clipboard = static_cast<int32_t>(0xc0a1e5ce);

bool is_withheld(int32_t encoding) {
  return (encoding >= -32 && encoding <= -23) || (encoding >= -512 && encoding <= -412) ||
         encoding == extended_clipboard;
}

std::string without_withheld(const unsigned char* p, size_t len) {
  std::string kept;
  for (size_t i = 4; i + 4 <= len; i += 4)
    if (!is_withheld(static_cast<int32_t>(be32(p + i))))
      kept.append(reinterpret_cast<const char*>(p + i), 4);
  std::string msg(reinterpret_cast<const char*>(p), 2);
  put16(msg, static_cast<unsigned>(kept.size() / 4));
  return msg + kept;
}

// Records every complete message in pending, moves it to out (as the library
// is to see it; held update requests to held) and drops it from pending.
void decode_messages(std::string& pending, bool& lost, std::string& out, std::string& held) {
  size_t used = 0;
  while (!lost) {
    auto p = reinterpret_cast<const unsigned char*>(pending.data()) + used;
    long len = message_length(p, pending.size() - used);
    if (len < 0) {
      record("Unknown type=%d", p[0]);
      lost = true;
    } else if (len == 0 || static_cast<size_t>(len) > pending.size() - used) {
      break;
    } else {
      record_message(p, static_cast<size_t>(len));
      if (p[0] == rfbSetEncodings)
        out += without_withheld(p, static_cast<size_t>(len));
      else if (p[0] == rfbFramebufferUpdateRequest && holding_requests)
        held.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      else
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      used += static_cast<size_t>(len);
    }
  }
  if (lost) out.append(pending, used, std::string::npos);
  pending.erase(0, lost ? pending.size() : used);
}

// Copies bytes both ways until either side closes.  Reads from the library
// happen under write_mutex, so a command holding it sees only whole
// messages of the library in flight.
void relay(session& s) {
  std::string pending;
  bool lost = false;
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd fds[2] = {{s.client_fd, POLLIN, 0}, {s.tap_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      ssize_t n = read(s.client_fd, buf.data(), buf.size());
      if (n <= 0) return;
      std::string out;
      std::lock_guard<std::mutex> lock(s.tap_mutex);
      if (lost) {
        out.assign(buf.data(), static_cast<size_t>(n));
      } else {
        pending.append(buf.data(), static_cast<size_t>(n));
        decode_messages(pending, lost, out, s.held);
      }
      if (!write_all(s.tap_fd, out.data(), out.size())) return;
    }
    if (fds[1].revents) {
      std::lock_guard<std::mutex> lock(s.write_mutex);
      ssize_t n = read(s.tap_fd, buf.data(), buf.size());
      if (n <= 0) return;
      if (s.stalled) continue;
      if (!write_all(s.client_fd, buf.data(), static_cast<size_t>(n))) return;
    }
  }
}

void run_session(std::shared_ptr<session> s) {
  if (client_handshake(s->client_fd)) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) die("socketpair");
    s->tap_fd = pair[1];
    {
      std::lock_guard<std::mutex> lock(pending_mutex);
      pending_lib_fds.push_back(pair[0]);
    }
    if (write(wake_pipe[1], "w", 1) < 0) die("write");
    std::string server_init;
    if (library_handshake(s->tap_fd, server_init) &&
        write_all(s->client_fd, server_init.data(), server_init.size())) {
      // Commands sent once "Connected" is seen must find the session.
      s->relaying = true;
      record("Connected");
      relay(*s);
    }
  }
  s->relaying = false;
  if (s->reset) {
    // With a zero linger time, close sends a reset and no FIN before it.
    std::lock_guard<std::mutex> lock(s->write_mutex);
    linger abort_now{1, 0};
    setsockopt(s->client_fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    close(s->client_fd);
    s->client_fd = -1;
  }
  shutdown(s->client_fd, SHUT_RDWR);
  if (s->tap_fd >= 0) shutdown(s->tap_fd, SHUT_RDWR);
  record("Disconnected");
  // The descriptors stay open: a command may still hold them; closing would
  // let the numbers be reused under it.  Tests open few connections.
}

// ---- commands ------------------------------------------------------------

std::shared_ptr<session> live_session() {
  std::lock_guard<std::mutex> lock(current_mutex);
  return current && current->relaying ? current : nullptr;
}

// Writes bytes to the viewer between two of the library's messages; with
// stall set, nothing of the library's follows them.
void send_raw(const std::string& bytes, bool stall = false) {
  auto s = live_session();
  if (!s) return;
  std::unique_lock<std::mutex> lock(s->write_mutex);
  for (;;) {
    int queued = 0;
    if (ioctl(s->tap_fd, FIONREAD, &queued) < 0 || queued == 0) break;
    lock.unlock();
    usleep(1000);
    lock.lock();
  }
  write_all(s->client_fd, bytes.data(), bytes.size());
  if (stall) s->stalled = true;
}

std::string update_header(unsigned rects) {
  std::string s;
  s += static_cast<char>(rfbFramebufferUpdate);
  s += '\0';
  put16(s, rects);
  return s;
}

void put_rect(std::string& s, int x, int y, int w, int h, uint32_t encoding) {
  put16(s, static_cast<unsigned>(x));
  put16(s, static_cast<unsigned>(y));
  put16(s, static_cast<unsigned>(w));
  put16(s, static_cast<unsigned>(h));
  put32(s, encoding);
}

void resize_desktop(int w, int h) {
  char* old = framebuffer;
  framebuffer = new_pattern_buffer(w, h);
  rfbNewFramebuffer(screen, framebuffer, w, h, 8, 3, 4);
  free(old);
  stream_frames.clear();
}

void resize_storm(int count) {
  std::string s = update_header(static_cast<unsigned>(count));
  for (int i = 1; i < count; i++)
    put_rect(s, 0, 0, 1 + (i * 397) % 2000, 1 + (i * 211) % 1500, rfbEncodingNewFBSize);
  put_rect(s, 0, 0, screen->width, screen->height, rfbEncodingNewFBSize);
  send_raw(s);
}

// The first half of a full-screen raw update at 32 bits a pixel.
std::string half_update() {
  std::string s = update_header(1);
  put_rect(s, 0, 0, screen->width, screen->height, rfbEncodingRaw);
  s.append(static_cast<size_t>(screen->width) * screen->height * 2, '\x55');
  return s;
}

void close_mid_update() {
  send_raw(half_update());
  if (auto live = live_session()) shutdown(live->client_fd, SHUT_RDWR);
}

// The reader wakes up with end of input and leaves the reset to the session.
void reset_connection() {
  if (auto live = live_session()) {
    live->reset = true;
    shutdown(live->client_fd, SHUT_RD);
  }
}

// libvncclient sends chat of its own only to a server that lists text chat
// among the messages it takes, which libvncserver's list never does.  So
// each chat message comes after an update repeating the library's list with
// text chat added; one write, so nothing of the library's gets between.
std::string text_chat_announcement() {
  constexpr int takes[] = {rfbSetPixelFormat,
                           rfbFixColourMapEntries,
                           rfbSetEncodings,
                           rfbFramebufferUpdateRequest,
                           rfbKeyEvent,
                           rfbPointerEvent,
                           rfbClientCutText,
                           rfbFileTransfer,
                           rfbSetScale,
                           rfbTextChat,
                           rfbPalmVNCSetScaleFactor,
                           rfbSetDesktopSize};
  constexpr int sends[] = {rfbFramebufferUpdate,       rfbSetColourMapEntries, rfbBell,
                           rfbServerCutText,           rfbResizeFrameBuffer,   rfbTextChat,
                           rfbPalmVNCReSizeFrameBuffer};
  rfbSupportedMessages list{};
  for (int type : takes) list.client2server[type / 8] |= static_cast<uint8_t>(1 << type % 8);
  for (int type : sends) list.server2client[type / 8] |= static_cast<uint8_t>(1 << type % 8);
  std::string s = update_header(1);
  put_rect(s, 0, 0, sz_rfbSupportedMessages, 0, rfbEncodingSupportedMessages);
  s.append(reinterpret_cast<const char*>(&list), sizeof list);
  return s;
}

void send_chat(uint32_t length, const std::string& text) {
  std::string s = text_chat_announcement();
  s += static_cast<char>(rfbTextChat);
  s.append(3, '\0');
  put32(s, length);
  s += text;
  send_raw(s);
}

void start_stream() {
  if (stream_frames.empty()) {
    size_t size = static_cast<size_t>(screen->width) * screen->height * 4;
    for (int k = 0; k < 4; k++) {
      std::vector<char> frame(size);
      auto pixels = reinterpret_cast<uint32_t*>(frame.data());
      for (int y = 0; y < screen->height; y++)
        for (int x = 0; x < screen->width; x++)
          pixels[y * screen->width + x] = pattern_pixel(x + 37 * k, y + 11 * k);
      stream_frames.push_back(std::move(frame));
    }
  }
  streaming = true;
  frame_done = true;
}

void next_stream_frame() {
  static size_t next;  // index of the frame painted next
  const auto& frame = stream_frames[next++ % stream_frames.size()];
  memcpy(framebuffer, frame.data(), frame.size());
  rfbMarkRectAsModified(screen, 0, 0, screen->width, screen->height);
}

void on_update_sent(rfbClientPtr, int) {
  if (!streaming) return;
  frames_sent++;
  frame_done = true;
}

bool run_command(const std::string& line) {
  char word[64] = {};
  int skip = 0;
  if (sscanf(line.c_str(), "%63s %n", word, &skip) < 1) return true;
  std::string rest = line.substr(static_cast<size_t>(skip));
  std::string cmd = word, bytes;
  int x, y, w, h;
  unsigned colour;
  long count;
  bool ok = true;
  if (cmd == "fill" && sscanf(rest.c_str(), "%d %d %d %d %x", &x, &y, &w, &h, &colour) == 5) {
    paint(x, y, w, h, false, pixel_of(colour >> 16 & 255, colour >> 8 & 255, colour & 255));
  } else if (cmd == "pattern" && sscanf(rest.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) {
    paint(x, y, w, h, true, 0);
  } else if (cmd == "resize" && sscanf(rest.c_str(), "%d %d", &w, &h) == 2 && w > 0 && h > 0) {
    resize_desktop(w, h);
  } else if (cmd == "resize-storm" && sscanf(rest.c_str(), "%ld", &count) == 1 && count > 0 &&
             count < 65536) {
    resize_storm(static_cast<int>(count));
  } else if (cmd == "cuttext" && parse_hex(rest, bytes)) {
    rfbSendServerCutText(screen, bytes.data(), static_cast<int>(bytes.size()));
  } else if (cmd == "cuttext-repeat" && sscanf(rest.c_str(), "%ld %x", &count, &colour) == 2 &&
             count >= 0) {
    bytes.assign(static_cast<size_t>(count), static_cast<char>(colour));
    rfbSendServerCutText(screen, bytes.data(), static_cast<int>(bytes.size()));
  } else if (cmd == "led" && sscanf(rest.c_str(), "%d", &x) == 1) {
    std::string s = update_header(1);
    put_rect(s, x, 0, 0, 0, rfbEncodingKeyboardLedState);
    send_raw(s);
  } else if (cmd == "chat" && rest == "open") {
    send_chat(rfbTextChatOpen, "");
  } else if (cmd == "chat" && rest == "close") {
    send_chat(rfbTextChatClose, "");
  } else if (cmd == "chat" && rest == "finished") {
    send_chat(rfbTextChatFinished, "");
  } else if (cmd == "chat" && rest.rfind("message ", 0) == 0) {
    std::string text = rest.substr(8);
    send_chat(static_cast<uint32_t>(text.size()), text);
  } else if (cmd == "raw" && parse_hex(rest, bytes)) {
    send_raw(bytes);
  } else if (cmd == "close-mid-update") {
    close_mid_update();
  } else if (cmd == "stall-mid-update") {
    send_raw(half_update(), true);
  } else if (cmd == "reset") {
    reset_connection();
  } else if (cmd == "close") {
    if (auto s = live_session()) shutdown(s->client_fd, SHUT_RDWR);
  } else if (cmd == "stream" && rest == "on") {
    start_stream();
  } else if (cmd == "stream" && rest == "off") {
    streaming = false;
  } else if (cmd == "requests" && rest == "release") {
    holding_requests = false;
    if (auto live = live_session()) {
      std::lock_guard<std::mutex> lock(live->tap_mutex);
      write_all(live->tap_fd, live->held.data(), live->held.size());
      live->held.clear();
    }
  } else if (cmd == "stats") {
    say("frames %ld", frames_sent);
  } else if (cmd == "quit") {
    return false;
  } else {
    ok = false;
  }
  say(ok ? "ok %s" : "bad %s", word);
  return true;
}

// ---- start-up and main loop ---------------------------------------------

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool good = v != nullptr;
    if (a == "--size" && v)
      good = parse_size(v, opts.width, opts.height);
    else if (a == "--password" && v)
      opts.password = v;
    else if (a == "--fail-reason" && v)
      opts.fail_reason = v;
    else if (a == "--reject" && v)
      opts.reject = v;
    else if (a == "--name-hex" && v)
      good = parse_hex(v, opts.name);
    else if (a == "--claim-size" && v)
      good = parse_size(v, opts.claim_width, opts.claim_height);
    else if (a == "--log" && v)
      good = (record_file = fopen(v, "w")) != nullptr;
    else if (a == "--hold-requests")
      holding_requests = good = true, i--;
    else
      good = false;
    if (!good) {
      fprintf(stderr, "rfb-test-server: bad option %s (see the comment at the top of the source)\n",
              argv[i]);
      exit(2);
    }
  }
}

int listen_on_loopback() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) die("bind");
  if (listen(fd, 8) < 0) die("listen");
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) die("getsockname");
  say("port %d", ntohs(addr.sin_port));
  return fd;
}

void accept_viewer(int listen_fd) {
  int fd = accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto s = std::make_shared<session>();
  s->client_fd = fd;
  {
    std::lock_guard<std::mutex> lock(current_mutex);
    current = s;
  }
  std::thread(run_session, s).detach();
}

void adopt_pending_pairs() {
  char drain[64];
  if (read(wake_pipe[0], drain, sizeof drain) < 0) return;
  std::lock_guard<std::mutex> lock(pending_mutex);
  for (int fd : pending_lib_fds) rfbNewClient(screen, fd);
  pending_lib_fds.clear();
}

// Returns false at end of input or "quit".
bool read_commands(std::string& partial) {
  char buf[65536];
  ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) return false;
  partial.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, nl);
    partial.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!run_command(line)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  record_file = stdout;
  parse_options(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  rfbLogEnable(0);
  // A viewer that stops reading (held by a dialog, or before its first
  // expose) must not make the library drop it.
  rfbMaxClientWait = 24 * 3600 * 1000;
  int no_args = 1;
  char prog[] = "rfb-test-server";
  char* no_argv[] = {prog, nullptr};
  screen = rfbGetScreen(&no_args, no_argv, opts.width, opts.height, 8, 3, 4);
  if (!screen) die("rfbGetScreen");
  framebuffer = new_pattern_buffer(opts.width, opts.height);
  screen->frameBuffer = framebuffer;
  screen->desktopName = "rfb-test-server";
  screen->autoPort = FALSE;
  screen->port = 0;
  screen->ipv6port = 0;
  screen->httpPort = 0;
  screen->httpDir = nullptr;
  screen->alwaysShared = TRUE;
  screen->deferUpdateTime = 0;
  screen->displayFinishedHook = on_update_sent;
  // An invisible cursor: nothing is drawn into the pixels, so the desktop
  // is exactly the pattern.  (No cursor at all stalls updates to viewers
  // that take cursor shapes.)
  static char shape[] = "x", mask[] = " ";
  rfbSetCursor(screen, rfbMakeXCursor(1, 1, shape, mask));
  rfbInitServer(screen);
  if (pipe(wake_pipe) < 0) die("pipe");
  int listen_fd = listen_on_loopback();
  std::string partial;
  for (;;) {
    std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}, {0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    rfbClientIteratorPtr it = rfbGetClientIterator(screen);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) fds.push_back({cl->sock, POLLIN, 0});
    rfbReleaseClientIterator(it);
    bool busy = streaming && frame_done;
    if (poll(fds.data(), fds.size(), busy ? 0 : 10) < 0 && errno != EINTR) die("poll");
    if (fds[0].revents) accept_viewer(listen_fd);
    if (fds[1].revents && !read_commands(partial)) break;
    if (fds[2].revents) adopt_pending_pairs();
    if (streaming && frame_done.exchange(false)) {
      next_stream_frame();
    }
    rfbProcessEvents(screen, 0);
  }
  return 0;
}
