// The daemon's main loop: waits for the controller's bytes, frames them
// into touch packets and hands each one to the click emulation, or in
// calibration mode only tracks and prints the coordinate extremes.  A byte
// that can't begin a packet goes to the pass-through with psmouse on, and
// is reported otherwise.
#pragma once

#include <cstdint>

#include "config.h"
#include "port_queue.h"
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
  int64_t last_us;         // time of day of the last byte held
};

// What the loop carries from one byte to the next.
struct loop_state {
  packet_reader reader;
  calibration_extremes extremes;
  held_header held;
};

inline constexpr loop_state initial_loop_state = {{}, initial_extremes, {}};

// The loop's work for one byte read from the port: framed, a stray byte
// routed, a completed packet handled.  True when the byte completed one.
// kind is what the handshake found the byte to be, if it set it aside.
bool take_port_byte(loop_state& loop, unsigned char byte, const config_data& config,
                    bool foreground, bool calibration_mode, queued_as kind = queued_as::unsorted);

// The line has been quiet for as long as the bytes of one packet are
// apart: what is held goes where it was going (the mouse).  True when that
// completed a touch packet.
bool take_port_pause(loop_state& loop, const config_data& config, bool foreground,
                     bool calibration_mode);

// Reads serial_fd until the process ends.
[[noreturn]] void packet_loop(const config_data& config, bool foreground, bool calibration_mode);
