// Waiting for the rest of a server message.  libvncclient reads a message
// whole once it has begun it; when the bytes it needs have not come yet it
// calls WaitForMessage and reads again.  The viewer defines WaitForMessage
// itself, so that the window is serviced while the library waits and a
// server that stops in the middle of a message ends the session after a
// limit of wall-clock time without data.  The library reaches the viewer's
// definition only through the dynamic linker (a library linked with
// -Bsymbolic-functions would call its own and freeze the window behind a
// stalled server), so the viewer checks at start-up that it does.  The
// library's own
// read time-out is left off: it counts the waits, however short, not
// seconds, and a slow link used it up while bytes were still arriving.
#pragma once

#include <glib.h>
#include <rfb/rfbclient.h>

#include "session.h"

// A minute without a byte in the middle of a message ends the session.
// Longer than any pause a network recovers from: a 30-second outage can
// leave the receiving end without data for about 50 s, as TCP's
// retransmissions back off while the link is down, and a switch's classic
// spanning-tree reconvergence takes up to 50 s.
constexpr gint64 stall_limit_us = 60 * G_TIME_SPAN_SECOND;

// On a fast link the bytes of a large message come in many small bursts,
// and waking up for each costs more than reading it: while they come
// quickly, a wait lets them pile up in the socket first, up to
// gather_bytes, for at most gather_us, and the library then reads them in
// one go.  The last bytes of a message are late by gather_us at most, far
// below a frame's time.
constexpr int gather_bytes = 1024 * 1024;
constexpr gint64 gather_us = 500;

// Waits at most us for the server socket to hold gather_bytes, or for the
// X connection x_fd (-1: none) to have something to read; true when the
// socket holds a byte or more at the end.  The socket's low-water mark is
// back at one byte when it returns, so the main loop's watch still wakes
// for the smallest message.
bool gather_server_bytes(int sock, int x_fd, gint64 us);

// Whether the library's reads call the viewer's WaitForMessage: a read of an
// empty socket pair through the client record, which the viewer's wait
// answers.  The client is left as it was.
bool library_calls_viewers_wait(rfbClient *cl);

// From now on the library's waits service the window and end the session
// after stall_limit_us without data; before, during the set-up, they wait
// on the socket alone for as long as it takes.
void start_session_waits(session *s);

// How long is left, in microseconds, of a stall that began at stalled_since
// (0: none began) at now, never more than a wait of most_us; 0 when the
// limit is reached.
gint64 stall_wait_us(gint64 stalled_since, gint64 now, gint64 most_us);
