/*
 * Takes a uinput device through its life on one shared descriptor: capabilities are requested, the
 * record is written, the device is created, then events flow until it is destroyed and closed.
 * Capability bits must come before creation, after which the kernel refuses them. A call that
 * returns -1 ends the process, except open.
 */
#include "psmouse/mouse_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "psmouse/failure.h"

int mouse_uinput_fd = -1;

namespace {

uinput_user_dev mouse_device_record;  // written once before UI_DEV_CREATE
bool created = false;                 // UI_DEV_CREATE succeeded

void request(unsigned long what, int argument, const char* operation) {
  if (ioctl(mouse_uinput_fd, what, argument) == -1) psmouse_fail(operation);
}

}  // namespace

int uinput_open(const char* path) {
  mouse_uinput_fd = open(path, O_WRONLY);
  return mouse_uinput_fd;
}

void uinput_set_evbit(int type) { request(UI_SET_EVBIT, type, "uinput_set_evbit"); }
void uinput_set_keybit(int code) { request(UI_SET_KEYBIT, code, "uinput_set_keybit"); }
void uinput_set_relbit(int code) { request(UI_SET_RELBIT, code, "uinput_set_relbit"); }

// The memset must precede the copy, or it would erase the name.
void fill_mouse_device_record(uinput_user_dev& record) {
  std::memset(&record, 0, sizeof record);
  std::strcpy(record.name, "psmouse");
}

void uinput_create() {
  fill_mouse_device_record(mouse_device_record);
  // A short write is left for UI_DEV_CREATE to refuse.
  if (write(mouse_uinput_fd, &mouse_device_record, sizeof mouse_device_record) == -1)
    psmouse_fail("uinput_create");
  if (ioctl(mouse_uinput_fd, UI_DEV_CREATE) == -1) psmouse_fail("uinput_create");
  // Reached only when the ioctl succeeded; uinput_destroy does not reset it.
  created = true;
}

void uinput_event(uint16_t type, uint16_t code, int32_t value) {
  input_event event = {};
  event.type = type;
  event.code = code;
  event.value = value;
  // A partly written event counts as a failure too.
  if (write(mouse_uinput_fd, &event, sizeof event) != ssize_t(sizeof event))
    psmouse_fail("uinput_event");
}

void uinput_destroy() {
  if (ioctl(mouse_uinput_fd, UI_DEV_DESTROY) == -1) psmouse_fail("uinput_destroy");
}

void uinput_close() {
  if (close(mouse_uinput_fd) == -1) psmouse_fail("uinput_close");
}

bool mouse_device_created() { return created; }
