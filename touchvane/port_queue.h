// Bytes that the panel handshake read from the port but that were no
// answers (touch reports, the mouse's bytes), kept in the order they came
// for the packet loop, which takes them before it reads the port again.
//
// The handshake runs while the loop waits for the port and at start-up,
// never while the loop is between a wait and the next one (packet_loop.cc
// holds SIGUSR1 off there), so the two never use this at the same time.
#pragma once

#include <csignal>
#include <cstddef>

// Set by start-up from the psmouse setting: a byte that is neither an
// answer nor part of a touch report may then be the mouse's.
extern bool mouse_shares_port;

// Data bytes still to come of the touch packet the loop is reading (0
// between packets); the loop sets it before each wait.
extern volatile sig_atomic_t loop_packet_data_to_come;

// Set by the handshake when an answer cut that packet short; the loop drops
// what it read of it and clears the flag.
extern volatile sig_atomic_t loop_packet_cut;

// False when the queue is full and the byte was not kept.
bool queue_port_byte(unsigned char byte);

bool port_queue_empty();

// Where the next queued byte goes; drop_queued_bytes_from takes back every
// byte queued since.
size_t port_queue_mark();
void drop_queued_bytes_from(size_t mark);

// The oldest queued byte; false when there is none.
bool take_queued_port_byte(unsigned char& byte);
