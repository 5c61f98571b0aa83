/*
 * Drives one uinput pointer through a fixed sequence: open, declare event types, buttons and axes,
 * create, write events, destroy, close. The calls share mouse_pointer, and apart from the open
 * each ends the process through psmouse_fail on failure, so callers have no result to check.
 */
#include "psmouse/mouse_device.h"

#include <fcntl.h>

#include <cstring>

#include "psmouse/failure.h"

uinput_pointer mouse_pointer = {-1, false};

namespace {

uinput_user_dev mouse_device_record;  // written once before UI_DEV_CREATE

void request(unsigned long what, int argument, const char* operation) {
  if (!pointer_request(mouse_pointer, what, argument)) psmouse_fail(operation);
}

}  // namespace

int uinput_open(const char* path) {
  pointer_open(mouse_pointer, path, O_WRONLY);
  return mouse_pointer.fd;
}

void uinput_set_evbit(int type) { request(UI_SET_EVBIT, type, "uinput_set_evbit"); }
void uinput_set_keybit(int code) { request(UI_SET_KEYBIT, code, "uinput_set_keybit"); }
void uinput_set_relbit(int code) { request(UI_SET_RELBIT, code, "uinput_set_relbit"); }

void fill_mouse_device_record(uinput_user_dev& record) {
  std::memset(&record, 0, sizeof record);
  // The name and its NUL take 8 bytes, well within the record's name field.
  std::strcpy(record.name, "psmouse");
}

void uinput_create() {
  fill_mouse_device_record(mouse_device_record);
  // uinput must have the description before it accepts the create request.
  if (pointer_describe(mouse_pointer, mouse_device_record) == -1) psmouse_fail("uinput_create");
  if (!pointer_create(mouse_pointer)) psmouse_fail("uinput_create");
}

void uinput_event(uint16_t type, uint16_t code, int32_t value) {
  // A short write counts as a failure too.
  if (pointer_write(mouse_pointer, pointer_event(type, code, value)) != ssize_t(sizeof(input_event)))
    psmouse_fail("uinput_event");
}

void uinput_destroy() {
  if (!pointer_destroy(mouse_pointer)) psmouse_fail("uinput_destroy");
}

void uinput_close() {
  if (!pointer_close(mouse_pointer)) psmouse_fail("uinput_close");
}
