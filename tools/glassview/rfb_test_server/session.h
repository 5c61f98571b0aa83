// The viewer's connections.  Each one gets a thread: the handshake spoken
// by the server itself (handshake.h), then the connection handed to the
// library through a socket pair, whose other end the main loop adopts, and
// both directions relayed, the viewer's messages decoded on the way
// (viewer_messages.h).  Commands act on the latest connection once it
// relays.
#pragma once

#include <atomic>
#include <string>

// Update requests wait for release_requests (--hold-requests).
extern std::atomic<bool> holding_requests;

// Listens on an ephemeral port of 127.0.0.1 and says "port N".
int listen_on_loopback();
// The descriptor that wakes the main loop when a connection's pair waits
// for the library; adopt_pending_pairs() then hands them over.
int wake_fd();
void accept_viewer(int listen_fd);
void adopt_pending_pairs();

// Writes bytes to the viewer between two of the library's messages; with
// stall set, nothing of the library's follows them.
void send_raw(const std::string& bytes, bool stall = false);
// The same in two parts with a pause between, nothing of the library's
// between them either: a message that stops for a while in its middle.
void send_raw_paused(const std::string& first, int pause_ms, const std::string& rest);
// Closes the viewer's connection; with a TCP reset.
void close_viewer();
void reset_viewer();
// Passes on the held update requests; later ones pass at once.
void release_requests();
