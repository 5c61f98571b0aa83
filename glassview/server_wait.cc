#include "server_wait.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// The socket pair of library_calls_viewers_wait while it reads: the end to
// answer on when the viewer's wait is called, and whether it was.
int probe_answer_fd = -1;
bool probe_answered = false;

gboolean set_flag(gpointer flag) {
  *static_cast<bool *>(flag) = true;
  return G_SOURCE_REMOVE;
}

gboolean set_flag_on_fd(gint, GIOCondition, gpointer flag) { return set_flag(flag); }

// Waits up to us microseconds for the socket, dispatching GTK's events
// meanwhile (the server's own source is the one being dispatched, so GLib
// does not run it again); true when the socket is readable.
bool wait_dispatching(int sock, gint64 us) {
  bool readable = false;
  bool expired = false;
  GSource *watch =
      g_unix_fd_source_new(sock, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(watch, G_SOURCE_FUNC(set_flag_on_fd), &readable, nullptr);
  g_source_attach(watch, nullptr);
  GSource *timer = g_timeout_source_new(static_cast<guint>((us + 999) / 1000));
  g_source_set_callback(timer, set_flag, &expired, nullptr);
  g_source_attach(timer, nullptr);
  while (!readable && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(watch);
  g_source_unref(watch);
  g_source_destroy(timer);
  g_source_unref(timer);
  return readable;
}

bool set_low_water_mark(int sock, int bytes) {
  return setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
}

// The same, cheaper where the bytes follow soon, as they do on a fast link
// (a round of GTK's main loop costs more than the poll): while they come
// within gather_us of asking, they are first gathered; then a wait on the
// server socket and the X connection alone, for at most quick_wait_us, and
// GTK's turn only when the X connection has something or the bytes are
// late.  Events that Xlib has already queued wait at most that long.
bool wait_servicing_window(session *s, int sock, gint64 us) {
  constexpr gint64 quick_wait_us = 20 * 1000;
  gint64 start = g_get_monotonic_time();
  int x_fd = ConnectionNumber(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
  if (s->bytes_come_fast) {
    if (gather_server_bytes(sock, x_fd, MIN(us, gather_us))) return true;
    s->bytes_come_fast = false;
  }
  pollfd fds[] = {{sock, POLLIN, 0}, {x_fd, POLLIN, 0}};
  int quick_ms = static_cast<int>((MIN(us, quick_wait_us) + 999) / 1000);
  if (poll(fds, G_N_ELEMENTS(fds), quick_ms) > 0 && fds[0].revents != 0) {
    s->bytes_come_fast = g_get_monotonic_time() - start < gather_us;
    return true;
  }
  gint64 left = start + us - g_get_monotonic_time();
  return left > 0 && wait_dispatching(sock, left);
}

bool wait_on_socket(int sock, unsigned int usecs) {
  pollfd fd = {sock, POLLIN, 0};
  int result = poll(&fd, 1, static_cast<int>(usecs / 1000));
  if (result < 0) rfbClientLog("Waiting for message failed: %s\n", g_strerror(errno));
  return result > 0;
}

}  // namespace

bool gather_server_bytes(int sock, int x_fd, gint64 us) {
  if (!set_low_water_mark(sock, gather_bytes)) return false;
  pollfd fds[] = {{sock, POLLIN, 0}, {x_fd, POLLIN, 0}};
  timespec most = {static_cast<time_t>(us / G_USEC_PER_SEC),
                   static_cast<long>(us % G_USEC_PER_SEC * 1000)};
  int ready = ppoll(fds, G_N_ELEMENTS(fds), &most, nullptr);
  set_low_water_mark(sock, 1);
  if (ready > 0 && fds[0].revents != 0) return true;
  int queued = 0;
  return ioctl(sock, FIONREAD, &queued) == 0 && queued > 0;
}

gint64 stall_wait_us(gint64 stalled_since, gint64 now, gint64 most_us) {
  if (stalled_since == 0) return MIN(most_us, stall_limit_us);
  gint64 left = stalled_since + stall_limit_us - now;
  if (left <= 0) return 0;
  return MIN(left, most_us);
}

bool library_calls_viewers_wait(rfbClient *cl) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return false;
  int sock = cl->sock;
  unsigned int read_timeout = cl->readTimeout;
  cl->sock = pair[0];
  // Should the library wait on its own, it gives up after a second.
  cl->readTimeout = 1;
  probe_answer_fd = pair[1];
  probe_answered = false;
  char byte;
  bool read = ReadFromRFBServer(cl, &byte, 1);
  probe_answer_fd = -1;
  cl->sock = sock;
  cl->readTimeout = read_timeout;
  close(pair[0]);
  close(pair[1]);
  return read && probe_answered;
}

void start_session_waits(session *s) { s->session_waits = true; }

// Called by the library, in the middle of a message, each time a read finds
// no data; it reads again when this returns.  The return value is the
// library's: positive when the socket is readable.
extern "C" int WaitForMessage(rfbClient *cl, unsigned int usecs) {
  if (probe_answer_fd >= 0) {
    probe_answered = write(probe_answer_fd, "", 1) == 1;
    return 1;
  }
  session *s = session_of(cl);
  if (s == nullptr || !s->session_waits) return wait_on_socket(cl->sock, usecs) ? 1 : 0;
  gint64 now = g_get_monotonic_time();
  gint64 wait = stall_wait_us(s->stalled_since, now, usecs);
  if (wait == 0) {
    // The line the library itself writes for a read that timed out.
    rfbClientLog("Connection timed out\n");
    end_session(0);
  }
  if (s->stalled_since == 0) s->stalled_since = now;
  if (!wait_servicing_window(s, cl->sock, wait)) return 0;
  s->stalled_since = 0;
  return 1;
}
