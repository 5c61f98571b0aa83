#include "click.h"

#include <linux/input.h>

#include <cstdio>

#include "clock.h"
#include "pause.h"
#include "touch_device.h"

namespace {

// The left label of the trace lines is indexed by left_index, the right one
// by right_index - 2.
constexpr const char* button_labels[2] = {"OFF", "ON "};

// The pointer's position is withheld this long after a touch starts, so a
// tap clicks where the finger landed.
constexpr int64_t position_delay_ms = 200;

constexpr long emission_pause_us = 10000;

// Indexed by left_index and right_index.
constexpr input_event button_events[4] = {
    pointer_event(EV_KEY, BTN_LEFT, 0),
    pointer_event(EV_KEY, BTN_LEFT, 1),
    pointer_event(EV_KEY, BTN_RIGHT, 0),
    pointer_event(EV_KEY, BTN_RIGHT, 1),
};

touch_state state;  // what the packets so far left behind

void write_position(int32_t x, int32_t y) {
  write_touch_events({pointer_event(EV_ABS, ABS_X, x), pointer_event(EV_ABS, ABS_Y, y)});
}

const char* first_label(bool first_packet) { return first_packet ? "Yes" : "No"; }

// Lifts the left button and presses the right one in two frames of their
// own, so consumers see a clean right click.
void emit_right_click(int32_t x, int32_t y, bool first_packet, bool foreground) {
  write_touch_frame({button_events[0], button_events[2]});
  if (foreground)
    std::printf("X: %d Y: %d BTN1: OFF BTN2: OFF FIRST: %s\n", int(x), int(y),
                first_label(first_packet));
  pause_microseconds(emission_pause_us);
  write_touch_frame({button_events[0], button_events[3]});
  if (foreground)
    std::printf("X: %d Y: %d BTN1: OFF BTN2: ON  FIRST: %s\n", int(x), int(y),
                first_label(first_packet));
  state.right_index = 3;
}

// Strictly inside the square of half-width h around the packet; with h of
// 0 or less nothing is.
bool anchor_near(int32_t x, int32_t y, int32_t range) {
  int64_t h = range / 2;
  return state.anchor_x > x - h && state.anchor_x < x + h && state.anchor_y > y - h &&
         state.anchor_y < y + h;
}

void update_right_button(unsigned char click, int32_t x, int32_t y, int next_right,
                         bool first_packet, const config_data& config, bool foreground,
                         timeval now) {
  int64_t duration = config.rightclick_duration;
  bool held_still = elapsed_more_than(state.hold_time, now, duration) &&
                    anchor_near(x, y, config.rightclick_range);
  if (held_still) {
    state.left_index = 0;
    if (state.right_index == 2) emit_right_click(x, y, first_packet, foreground);
  } else if (elapsed_more_than(state.hold_time, now, 2 * duration) && next_right == 2) {
    state.hold_time = now;
    state.anchor_x = x;
    state.anchor_y = y;
    state.right_index = 2;
  } else {
    state.right_index = next_right;
  }
  // The lift ends a long press: its right button goes up with the finger,
  // not with the next touch, whose press would land on whatever the menu
  // the right button opened leaves uncovered as it closes.
  if (click == 0x80) state.right_index = 2;
  write_touch_events({button_events[state.right_index]});
}

}  // namespace

void init_touch_events() { state = touch_state{0, 2, 0, 0, {0, 0}, {0, 0}}; }

void handle_touch_packet(unsigned char click, int32_t x, int32_t y, const config_data& config,
                         bool foreground) {
  handle_touch_packet_at(click, x, y, config, foreground, time_of_day());
}

void handle_touch_packet_at(unsigned char click, int32_t x, int32_t y, const config_data& config,
                            bool foreground, timeval now) {
  int next_right;
  bool first_packet = false;
  bool write_position_now = true;
  if (click == 0x81 && state.left_index == 0 && state.right_index == 2) {
    state.touch_time = now;
    state.hold_time = now;
    state.left_index = 1;
    next_right = 2;
    first_packet = true;
  } else {
    if (click == 0x80) {
      state.left_index = 0;
      next_right = 2;
    } else {
      next_right = state.right_index;
    }
    if (!elapsed_more_than(state.touch_time, now, position_delay_ms)) {
      write_position_now = false;
      state.anchor_x = x;
      state.anchor_y = y;
    }
  }
  if (write_position_now) write_position(x, y);

  if (config.rightclick_enable == 0)
    state.right_index = next_right;
  else
    update_right_button(click, x, y, next_right, first_packet, config, foreground, now);

  write_touch_frame({button_events[state.left_index]});
  if (foreground)
    std::printf("X: %d Y: %d BTN1: %s BTN2: %s FIRST: %s\n", int(x), int(y),
                button_labels[state.left_index], button_labels[state.right_index - 2],
                first_label(first_packet));
}

void reset_touch_state() {
  // The buttons the touch held go up: the packets that would have lifted
  // them are not coming.
  bool right_held = state.right_index == 3;
  bool left_held = state.left_index == 1;
  state.right_index = 2;
  state.left_index = 0;
  if (right_held && left_held)
    write_touch_frame({button_events[2], button_events[0]});
  else if (right_held)
    write_touch_frame({button_events[2]});
  else if (left_held)
    write_touch_frame({button_events[0]});
}

bool touch_holds_a_button() { return state.left_index == 1 || state.right_index == 3; }

const touch_state& current_touch_state() { return state; }

bool elapsed_more_than(timeval t1, timeval t2, int64_t milliseconds) {
  int64_t difference = (int64_t(t2.tv_sec) - int64_t(t1.tv_sec)) * 1000000 +
                       (int64_t(t2.tv_usec) - int64_t(t1.tv_usec));
  return difference > milliseconds * 1000;
}
