// The controller's five-byte touch packets: framing a byte at a time, the
// diagnostics for bad bytes, and the mapping of the two raw readings to
// pointer coordinates by the direction setting.
#pragma once

#include <cstdint>

struct touch_packet {
  unsigned char click;  // 0x80 not touched, 0x81 touched
  unsigned char xa, xb, ya, yb;
};

enum class reader_phase {
  idle,       // between packets: the loop waits for data before reading
  searching,  // after a stray byte: the next byte is read without waiting
  data,       // inside a packet
};

struct packet_reader {
  reader_phase phase;
  int count;            // bytes of the packet read so far
  touch_packet packet;  // complete when frame_packet_byte says so
  bool damaged;         // a data byte out of the panel's range came
};

struct point {
  int32_t x, y;
};

enum class frame_result {
  need_more,  // the byte began or continued a packet
  packet,     // the byte completed reader.packet
  stray,      // the byte can't begin a packet; the caller decides where it goes
  damaged,    // the byte completed reader.packet, which holds a value out of range
  cut,        // the byte (bit 7 set) can't be data: the packet is given up, and
              // the byte is to be taken again, between packets
};

// Takes the next byte from the port.  A data byte out of range is reported
// ("ERROR: xa=..."), and the packet is not to be used.
frame_result frame_packet_byte(packet_reader& reader, unsigned char byte);

// A = 127 * xa + xb and B = 127 * ya + yb, oriented by direction (the
// table of panel_contract.h).
point packet_position(const touch_packet& packet, int32_t direction);
point map_direction(int32_t direction, int32_t a, int32_t b);
