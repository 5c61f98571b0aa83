// The daemon's pointer, read through evdev: the input device named
// "touchvane" under /dev/input, whose axis values are the coordinates the
// daemon reports under its current direction, and the touches it reports.
#pragma once

#include <linux/input.h>

#include <string>

#include "geometry.h"
#include "touchvane/panel_contract.h"

inline constexpr const char* pointer_directory = "/dev/input";
inline constexpr const char* pointer_name = touch_device_name;

// Opens the first event device of that name, non-blocking, and takes it for
// this program alone (EVIOCGRAB) so that the touches do not click elsewhere
// meanwhile; a grab held by someone else is not an error.  The descriptor,
// or -1 with a message in `problem`.
int open_pointer(std::string* problem);

// The axis ranges the daemon declared (its calibration as of its start) and
// the current position.  False with a message when the ioctls fail.
bool read_pointer_axes(int fd, calibration* ranges, panel_point* position, std::string* problem);

// What the events of the pointer have said so far.
struct pointer_state {
  panel_point position{};
  bool pressed = false;
  bool right_pressed = false;     // the daemon's right click: held until the next touch
  bool press_in_frame = false;    // BTN_LEFT went down in the frame being read
  bool release_in_frame = false;  // BTN_LEFT or BTN_RIGHT went up in the frame being read
  bool right_in_frame = false;    // BTN_RIGHT went down in the frame being read
  // Set at the end of a frame, for the reader to clear: `lifted` when
  // BTN_LEFT went up with BTN_RIGHT up, which is the finger leaving the
  // panel unless the daemon's right click follows in the next frame (as
  // it does, a few milliseconds later, for a finger held still), or when
  // BTN_RIGHT went up, which the daemon does as such a finger lifts;
  // `held_long` when BTN_RIGHT went down with BTN_LEFT up: that right click.
  bool lifted = false;
  bool held_long = false;
  bool dropped = false;         // the kernel dropped events; skipping to the frame's end
  bool stale = false;           // events were lost: resync_pointer before the next read
};

// Takes one event.  True at the end of a frame in which the left button went
// down: a touch began, at state->position.  The end of a touch sets
// `lifted` or `held_long`.  After SYN_DROPPED the events up
// to the next SYN_REPORT are skipped and `stale` is set.
bool take_pointer_event(pointer_state* state, const input_event& event);

// Reads the position and the button afresh after lost events.
bool resync_pointer(int fd, pointer_state* state, std::string* problem);
