// A pointer made with uinput: the daemon has two, the touch pointer
// (touch_device.h) and the pass-through mouse's (psmouse/mouse_device.h).
// This file holds what they share: each call is one system call on the
// pointer's descriptor, and tells whether it worked (errno says why not);
// each owner reports a failure with its own message and ends the process.
#pragma once

#include <linux/uinput.h>

#include <cstdint>
#include <sys/types.h>

struct uinput_pointer {
  int fd;        // -1 until opened
  bool created;  // UI_DEV_CREATE succeeded: no more capability requests
};

// open() of the uinput device with flags (O_WRONLY and more); false when it
// failed, leaving -1 in the descriptor.
bool pointer_open(uinput_pointer& pointer, const char* path, int flags);

// One capability request: UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_ABSBIT or
// UI_SET_RELBIT with its argument.
bool pointer_request(uinput_pointer& pointer, unsigned long request, int argument);

// The device record in one write of its full size; the write's result (a
// short count is left for UI_DEV_CREATE to refuse).
ssize_t pointer_describe(uinput_pointer& pointer, const uinput_user_dev& record);

// UI_DEV_CREATE.
bool pointer_create(uinput_pointer& pointer);

// An event record for a pointer; its time stamp stays zero.
constexpr input_event pointer_event(uint16_t type, uint16_t code, int32_t value) {
  input_event event = {};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

// One event record, in a write() of its own; the write's result.
ssize_t pointer_write(uinput_pointer& pointer, const input_event& event);

// UI_DEV_DESTROY; on a device never created it succeeds too.
bool pointer_destroy(uinput_pointer& pointer);

bool pointer_close(uinput_pointer& pointer);
