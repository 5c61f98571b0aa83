// A dead link noticed.  A cable pulled or the server's host gone leaves the
// connection silent, which an idle desktop is too.  So, between messages,
// a server silent for probe_after_us is asked for an answer (flow.h), and
// one that has not answered within answer_limit_us is taken as gone: a line
// says so and the session ends as a lost connection does (status 0), so
// that the kiosk starts the viewer again.  On TCP the kernel's keepalive
// and user time-out find a dead peer too, also in the middle of a message,
// where the stall limit (server_wait.h) is for a peer that is alive but
// silent; the session then ends with the same line (messages.cc).
#pragma once

#include <glib.h>

#include "session.h"

constexpr gint64 probe_after_us = 10 * G_TIME_SPAN_SECOND;
constexpr gint64 answer_limit_us = 15 * G_TIME_SPAN_SECOND;

enum class link_step { wait, ask, lost };

// What the watch does at now, the server last heard from at last_heard and
// asked for an answer at asked_at (0: not asked since).
link_step next_link_step(gint64 last_heard, gint64 asked_at, gint64 now);

// The server's bytes have come.
void heard_from_server(session *s);
// The line a dead link ends the session with.
void say_connection_lost(const session *s);

// Keepalive on a TCP connection, and the watch's timer.
void watch_link(session *s);

// Keepalive and user time-out on a TCP socket, so that a peer that is gone
// ends the connection within about 25 s; false for any other socket.
bool keep_tcp_alive(int sock);
