#include "session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rfb/rfb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bytes.h"
#include "desktop.h"
#include "handshake.h"
#include "output.h"
#include "viewer_messages.h"

std::atomic<bool> holding_requests;

namespace {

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

std::shared_ptr<session> current;  // latest connection, for commands
std::mutex current_mutex;          // guards current
int wake_pipe[2];                  // session threads wake the main loop
std::mutex pending_mutex;          // guards pending_lib_fds
std::vector<int> pending_lib_fds;  // pairs waiting for rfbNewClient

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
        decode_messages(pending, lost, out, s.held, holding_requests);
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

std::shared_ptr<session> live_session() {
  std::lock_guard<std::mutex> lock(current_mutex);
  return current && current->relaying ? current : nullptr;
}

}  // namespace

namespace {

// The session's write lock, taken once the library has nothing more queued
// for the viewer: what is written under it goes between two of its messages.
std::unique_lock<std::mutex> lock_between_messages(session& s) {
  std::unique_lock<std::mutex> lock(s.write_mutex);
  for (;;) {
    int queued = 0;
    if (ioctl(s.tap_fd, FIONREAD, &queued) < 0 || queued == 0) break;
    lock.unlock();
    usleep(1000);
    lock.lock();
  }
  return lock;
}

}  // namespace

void send_raw(const std::string& bytes, bool stall) {
  auto s = live_session();
  if (!s) return;
  auto lock = lock_between_messages(*s);
  write_all(s->client_fd, bytes.data(), bytes.size());
  if (stall) s->stalled = true;
}

void send_raw_paused(const std::string& first, int pause_ms, const std::string& rest) {
  auto s = live_session();
  if (!s) return;
  auto lock = lock_between_messages(*s);
  write_all(s->client_fd, first.data(), first.size());
  usleep(static_cast<useconds_t>(pause_ms) * 1000);
  write_all(s->client_fd, rest.data(), rest.size());
}

void close_viewer() {
  if (auto s = live_session()) shutdown(s->client_fd, SHUT_RDWR);
}

// The reader wakes up with end of input and leaves the reset to the session.
void reset_viewer() {
  if (auto live = live_session()) {
    live->reset = true;
    shutdown(live->client_fd, SHUT_RD);
  }
}

int listen_on_loopback() {
  if (pipe(wake_pipe) < 0) die("pipe");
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

int wake_fd() { return wake_pipe[0]; }

void release_requests() {
  holding_requests = false;
  if (auto live = live_session()) {
    std::lock_guard<std::mutex> lock(live->tap_mutex);
    write_all(live->tap_fd, live->held.data(), live->held.size());
    live->held.clear();
  }
}
