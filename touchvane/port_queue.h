// Bytes taken from the port that no one has used yet, in the order they
// came: what the packet loop read in one go (read_port_into_queue), and
// what the panel handshake read but was no answer (touch reports, the
// mouse's bytes).  Every reader of the port, the loop and the mouse's
// command transport, takes from here before it waits for the port.
//
// The handshake runs only inside a wait for the port (wait_for_port) and at
// start-up, so it never uses this at the same time as a reader.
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

// What the handshake found a byte 0x80 or 0x81 to be when it set it
// aside: by the time the loop takes it, the timing that told it is gone.
enum class queued_as : unsigned char {
  unsorted,      // the reader decides, as for a byte just read
  mouse,         // it continues the mouse's movement packet
  touch_header,  // it starts a touch packet
};

// False when the queue is full and the byte was not kept.
bool queue_port_byte(unsigned char byte, queued_as kind = queued_as::unsorted);

bool port_queue_empty();

// Where the next queued byte goes; drop_queued_bytes_from takes back every
// byte queued since.
size_t port_queue_mark();
void drop_queued_bytes_from(size_t mark);

// The oldest queued byte; false when there is none.
bool take_queued_port_byte(unsigned char& byte, queued_as* kind = nullptr);
