/*
 * Carries a uinput device from open to close, one system call a step. No step checks that the
 * earlier ones were done: the caller keeps the order, and the kernel judges it.
 */
#include "uinput_pointer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __i386__
// 80 bytes of name, 8 of id, 4 of ff_effects_max and four arrays of 64 four-byte axis values: 92 +
// 1024.
static_assert(sizeof(uinput_user_dev) == 1116,
              "the kernel reads a 1116-byte record on this platform");
static_assert(sizeof(input_event) == 16, "the kernel reads 16-byte events on this platform");
#endif

bool pointer_open(uinput_pointer& pointer, const char* path, int flags) {
  pointer.fd = open(path, flags);
  return pointer.fd >= 0;
}

bool pointer_request(uinput_pointer& pointer, unsigned long request, int argument) {
  return ioctl(pointer.fd, request, argument) != -1;
}

ssize_t pointer_describe(uinput_pointer& pointer, const uinput_user_dev& record) {
  return write(pointer.fd, &record, sizeof record);
}

bool pointer_create(uinput_pointer& pointer) {
  // A refused create leaves the created flag as it was.
  if (ioctl(pointer.fd, UI_DEV_CREATE) == -1) return false;
  pointer.created = true;
  return true;
}

ssize_t pointer_write(uinput_pointer& pointer, const input_event& event) {
  return write(pointer.fd, &event, sizeof event);
}

bool pointer_destroy(uinput_pointer& pointer) { return ioctl(pointer.fd, UI_DEV_DESTROY) != -1; }

bool pointer_close(uinput_pointer& pointer) { return close(pointer.fd) != -1; }
