// The touch pointer: a uinput absolute pointer named "touchvane" with a
// left and a right button, whose axis ranges are the calibration.  This
// file creates it, writes its events and destroys it.
#pragma once

#include <initializer_list>

#include "config.h"
#include "uinput_pointer.h"

extern uinput_pointer touch_pointer;  // its descriptor is -1 until set up

// Clears record and describes the device; X takes xmin/xmax and Y
// ymin/ymax whatever the orientation.
void fill_touch_device_record(uinput_user_dev& record, const calibration_data& calibration);

// Opens path into touch_pointer and creates the device with the calibration as
// the configuration file holds it; every failure ends the process with
// status 1, so it only returns with the device made.  When the kernel
// refuses the calibration (an axis whose edges are reversed, which
// calibration mode hands over as the file has it), the edges are named
// before "error: write".
void setup_touch_device(const char* path);

// The two halves of it: the open, false with errno set when it fails; and
// the rest, on the opened device.
bool open_touch_device(const char* path);
void create_touch_device();

// Writes the records, each with a write() of its own.  A failed write ends
// the process with status 1.
void write_touch_events(std::initializer_list<input_event> records);

// The same, followed by SYN_REPORT: a whole frame, or the end of one that
// write_touch_events began.
void write_touch_frame(std::initializer_list<input_event> records);

// UI_DEV_DESTROY and close, for the teardown; a failed
// destroy ends the process with status 1.
void destroy_touch_device();
