// The pass-through's byte entry: every byte from the mouse passes here,
// from the packet loop and from the command transport alike.  Bytes that
// answer a running command go to the transport; the others are assembled
// into movement packets, each of which becomes button and motion events on
// the "psmouse" device.  0xAA 0x00 at a packet's start is the mouse
// announcing itself after a power-up: it is started again.
#pragma once

#include <cstdint>

// Only the low 8 bits of byte count; the byte came now.
void psmouse_interrupt(int byte);

// The same for a byte that came at at_us (monotonic_us(), clock.h).
void psmouse_interrupt_at(unsigned char byte, int64_t at_us);

// Packet handling for a byte the transport did not take, come at now_us.
void psmouse_packet_byte(unsigned char byte, int64_t now_us);

// A mouse that announced itself during a handshake is started now, if the
// handshake is over.
void run_pending_psmouse_restart();

// A longer pause inside a packet means bytes were lost: what came of it is
// thrown away.
inline constexpr int64_t max_pause_in_packet_us = 500000;

// A mouse sends the bytes of one movement packet back to back, about a
// millisecond each; a packet whose last byte came longer ago than this
// will not complete (a byte was lost, or taken as a late answer).
inline constexpr int64_t max_gap_in_live_packet_us = 50000;

// Whether a byte 0x80 or 0x81 that arrives at now_us continues the movement
// packet begun with first, whose last byte came at last_us.  A fast move to
// the left or downwards is a movement of -127 or -128, the bytes 0x81 and
// 0x80, which must not be taken for a touch packet's start.  But only a
// standard packet (bit 3 set in its first byte) whose bytes still come back
// to back claims them: otherwise the byte starts a touch packet.
bool continues_movement_packet(unsigned char first, int64_t last_us, int64_t now_us);

enum class header_owner { undecided, mouse, touch };

// Whose a byte 0x80 or 0x81 that continues a live movement packet (of
// packet_length bytes, mouse_fill of them come) is, by the count bytes that
// came after it: a touch packet's four data bytes have its shape (xa and
// ya at most 0x0F, xb and yb below 0x80), and where the mouse's packet
// would end, its next one begins with bit 3 set.  While both can be, and
// once four have come and both still can, the byte stays the mouse's, as
// inside a live packet; so does it when nothing more comes within
// max_gap_in_live_packet_us, for a touch packet's bytes come at once.
header_owner judge_header(const unsigned char* after, int count, int mouse_fill, int packet_length);

// Whether the packet the reporting mouse has begun is live at now_us.
bool psmouse_packet_in_progress(int64_t now_us);

// A touch packet took the line: what the mouse sent of its packet is thrown
// away (with the lost-synchronization warning), since the rest of it is
// not coming.
void psmouse_abandon_packet();

struct mouse_motion {
  int32_t left, middle, right;  // 0 or 1
  int32_t rel_x, rel_y;         // -255 to 255; Y grows downwards, unlike PS/2's
};

// Buttons and motion of a standard 3-byte movement packet.  The overflow
// flags are ignored, and a zero movement stays zero whatever its sign says.
mouse_motion decode_movement(const unsigned char* packet);
