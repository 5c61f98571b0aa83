// The pass-through's byte entry: every byte from the mouse passes here,
// from the packet loop and from the command transport alike.  Bytes that
// answer a running command go to the transport; the others are assembled
// into movement packets, each of which becomes button and motion events on
// the "psmouse" device.  0xAA 0x00 at a packet's start is the mouse
// announcing itself after a power-up: it is started again.
#pragma once

#include <cstdint>

// Only the low 8 bits of byte count.
void psmouse_interrupt(int byte);

// Packet handling for a byte the transport did not take, at the given time
// of day in microseconds.
void psmouse_packet_byte(unsigned char byte, int64_t now_us);

// True while a reporting mouse's movement packet has begun and its last
// byte came at most half a second ago: the next byte is the packet's,
// whatever its value.  A fast move to the left or downwards is a movement
// of -127 or -128, that is a byte 0x81 or 0x80, which must not be taken for
// the start of a touch packet.
bool psmouse_packet_in_progress();

struct mouse_motion {
  int32_t left, middle, right;  // 0 or 1
  int32_t rel_x, rel_y;         // -255 to 255; Y grows downwards, unlike PS/2's
};

// Buttons and motion of a standard 3-byte movement packet.  The overflow
// flags are ignored, and a zero movement stays zero whatever its sign says.
mouse_motion decode_movement(const unsigned char* packet);
