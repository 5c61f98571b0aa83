// The "psmouse" relative pointer: a uinput device of its own
// (mouse_pointer), with three buttons and two axes.  This file alone
// creates it, writes its events and destroys it.  Each operation makes one
// system call and ends the process with status 1 when it fails, after
// "psmouse: ERROR: " and the operation's name with the system's error text.
#pragma once

#include <cstdint>

#include "uinput_pointer.h"

extern uinput_pointer mouse_pointer;  // its descriptor is -1 until opened

// Opens path write-only into mouse_pointer and returns the descriptor, -1 included:
// the first capability request reports a failed open.
int uinput_open(const char* path);

void uinput_set_evbit(int type);
void uinput_set_keybit(int code);
void uinput_set_relbit(int code);

// Writes the device record, then creates the device.
void uinput_create();

// One event, time stamp zero.
void uinput_event(uint16_t type, uint16_t code, int32_t value);

// For the teardown.
void uinput_destroy();
void uinput_close();

// All zeros but the name "psmouse".
void fill_mouse_device_record(uinput_user_dev& record);
