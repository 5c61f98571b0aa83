// The daemon's main loop: waits for the controller's bytes, frames them
// into touch packets and hands each one to the click emulation, or in
// calibration mode only tracks and prints the coordinate extremes.  A byte
// that can't begin a packet goes to the pass-through with psmouse on, and
// is reported otherwise.
#pragma once

#include <cstdint>

#include "config.h"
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

// What the loop carries from one byte to the next.
struct loop_state {
  packet_reader reader;
  calibration_extremes extremes;
};

inline constexpr loop_state initial_loop_state = {{}, initial_extremes};

// The loop's work for one byte read from the port: framed, a stray byte
// routed, a completed packet handled.  True when the byte completed one.
bool take_port_byte(loop_state& loop, unsigned char byte, const config_data& config,
                    bool foreground, bool calibration_mode);

// Reads serial_fd until the process ends.
[[noreturn]] void packet_loop(const config_data& config, bool foreground, bool calibration_mode);
