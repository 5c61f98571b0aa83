// The daemon's main loop: waits for the controller's bytes (line.h),
// frames them into touch packets and hands each one to the click
// emulation, or in calibration mode only tracks and prints the coordinate
// extremes.  A byte that can't begin a packet goes to the pass-through
// with psmouse on, and is reported otherwise.
//
// The loop's framing is the daemon's one framing of the port: the panel
// handshake gives it every byte that is not an answer (handshake.h), so
// both see the same packets.
#pragma once

#include <cstdint>

#include "config.h"
#include "line.h"
#include "touch_packet.h"

// The loop's own extremes, printed only; never the pointer's calibration.
struct calibration_extremes {
  int32_t xmin, xmax, ymin, ymax;
};

inline constexpr calibration_extremes initial_extremes = {2048, 0, 2048, 0};

// A coordinate of 0 never lowers a minimum.
void track_extremes(calibration_extremes& extremes, point position);

// One self-overwriting line (it ends in a carriage return), flushed.
void print_extremes(const calibration_extremes& extremes);

// A byte 0x80 or 0x81 that came inside a live movement packet of the
// mouse's, and the bytes after it, held until they show whose it is.
struct held_header {
  unsigned char bytes[5];  // the byte, then up to the four a touch packet has
  int count;               // 0: nothing held
  int mouse_fill;          // bytes of the mouse's packet before it
  int64_t last_us;         // when the last byte held came
};

// What the loop carries from one byte to the next.
struct loop_state {
  packet_reader reader;
  calibration_extremes extremes;
  held_header held;
};

// The loop's settings, and its state from the start: called by start-up
// before the first handshake, whose bytes the loop may get.
void start_reading(const config_data& config, bool foreground, bool calibration_mode);

const loop_state& current_loop_state();

// The psmouse setting the loop was started with: a byte that is neither
// an answer nor part of a touch report may then be the mouse's.
bool mouse_shares_port();

// The loop's work for one byte from the port: framed, a stray byte routed,
// a completed packet handled.  True when the byte completed one.  While a
// command to the mouse runs, every byte is the command's.
bool take_port_byte(line_byte byte);

// The line has been quiet for as long as the bytes of one packet are
// apart: what is held goes where it was going (the mouse).  True when that
// completed a touch packet.
bool take_port_pause();

// Data bytes of a touch packet still to come: 0 between packets.
int touch_data_to_come();

// The touch packet in progress will not complete: what came of it is
// dropped.
void cut_touch_packet();

// Reads the port until the process ends.
[[noreturn]] void packet_loop(const config_data& config, bool foreground, bool calibration_mode);
