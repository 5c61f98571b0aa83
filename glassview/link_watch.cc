#include "link_watch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "flow.h"

namespace {

bool set_option(int sock, int level, int name, int value) {
  return setsockopt(sock, level, name, &value, sizeof value) == 0;
}

bool server_bytes_waiting(const session *s) {
  int queued = 0;
  return s->client->buffered > 0 || (ioctl(s->client->sock, FIONREAD, &queued) == 0 && queued > 0);
}

// Once a second.  Only between messages with the server read: in the middle
// of one the stall limit rules, and while a dialog holds the loop nothing
// of the server's is read, so the count starts again after it.
gboolean check_link(gpointer data) {
  auto *s = static_cast<session *>(data);
  gint64 now = g_get_monotonic_time();
  if (s->in_message || s->server_source == nullptr || g_main_depth() > 1 ||
      server_bytes_waiting(s)) {
    s->last_heard = now;
    s->asked_at = 0;
    return G_SOURCE_CONTINUE;
  }
  switch (next_link_step(s->last_heard, s->asked_at, now)) {
    case link_step::wait:
      break;
    case link_step::ask:
      s->asked_at = now;
      if (!ask_for_answer(s)) end_session(0);
      break;
    case link_step::lost:
      say_connection_lost(s);
      end_session(0);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

link_step next_link_step(gint64 last_heard, gint64 asked_at, gint64 now) {
  if (asked_at != 0 && asked_at >= last_heard)
    return now - asked_at >= answer_limit_us ? link_step::lost : link_step::wait;
  return now - last_heard >= probe_after_us ? link_step::ask : link_step::wait;
}

void say_connection_lost(const session *s) {
  // In the middle of a message the server was last heard when the wait for
  // its next bytes began.
  gint64 heard = s->stalled_since != 0 ? s->stalled_since : s->last_heard;
  rfbClientLog("No answer from the server for %d s: the connection is lost\n",
               static_cast<int>((g_get_monotonic_time() - heard) / G_TIME_SPAN_SECOND));
}

void heard_from_server(session *s) {
  s->last_heard = g_get_monotonic_time();
  s->asked_at = 0;
}

bool keep_tcp_alive(int sock) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6))
    return false;
  // Probes after 10 s of silence, every 5 s, three unanswered end it; data
  // the peer does not take ends it after 25 s.
  return set_option(sock, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         set_option(sock, IPPROTO_TCP, TCP_KEEPIDLE, 10) &&
         set_option(sock, IPPROTO_TCP, TCP_KEEPINTVL, 5) &&
         set_option(sock, IPPROTO_TCP, TCP_KEEPCNT, 3) &&
         set_option(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, 25 * 1000);
}

void watch_link(session *s) {
  keep_tcp_alive(s->client->sock);
  heard_from_server(s);
  g_timeout_add_seconds(1, check_link, s);
}
