// Click and right-click emulation: decoded touch packets become frames of
// input_event records on the touch pointer (touch_device.h).
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "config.h"

struct touch_state {
  int left_index;              // into the button records: 1 while a touch holds BTN_LEFT
  int right_index;             // 3 while the emulated BTN_RIGHT is held, else 2
  int32_t anchor_x, anchor_y;  // where stillness is measured from
  timeval touch_time;          // start of the current touch
  timeval hold_time;           // start of the current stillness window
};

// Sets the touch state to idle, with the anchor at (0, 0) and both time
// stamps at zero.
void init_touch_events();

// One decoded packet, stamped with the time of day.
void handle_touch_packet(unsigned char click, int32_t x, int32_t y, const config_data& config,
                         bool foreground);

// The same with the packet's time stamp given.
void handle_touch_packet_at(unsigned char click, int32_t x, int32_t y, const config_data& config,
                            bool foreground, timeval now);

// The touch's packets stopped: back to idle, with a frame that releases
// the buttons it held, if any.
void reset_touch_state();

// True while a touch holds BTN_LEFT or the emulated BTN_RIGHT.
bool touch_holds_a_button();

const touch_state& current_touch_state();

// True when t2 lies more than milliseconds after t1.
bool elapsed_more_than(timeval t1, timeval t2, int64_t milliseconds);
