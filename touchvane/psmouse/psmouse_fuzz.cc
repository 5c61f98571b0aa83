// Drives the pass-through's byte entry as the packet loop and the command
// transport feed it, with an arbitrary stream from the port and moving
// time, and checks what reaches the relative device.
//
// The port, the device and the clock are stood in for at link time
// (-Wl,--wrap for pselect, read, write, ioctl and gettimeofday): waits end at
// once when the stream has nothing more, so a re-connect that finds no
// mouse costs nothing, and the stream's own bytes answer its commands.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "port.h"
#include "psmouse/mouse_device.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"

extern "C" {
int __real_pselect(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
int __real_ioctl(int, unsigned long, ...);
}

namespace {

// The stream: pairs of a time step (5 ms each) and a byte from the port.
const uint8_t* stream;
size_t stream_left;
int64_t now_us;

// The order of a packet's six events.
constexpr struct {
  uint16_t type, code;
  int32_t min, max;
} packet_events[6] = {
    {EV_KEY, BTN_LEFT, 0, 1},   {EV_KEY, BTN_MIDDLE, 0, 1}, {EV_KEY, BTN_RIGHT, 0, 1},
    {EV_REL, REL_X, -255, 255}, {EV_REL, REL_Y, -255, 255}, {EV_SYN, SYN_REPORT, 0, 0},
};
int next_event = 0;  // position in packet_events of the next write

bool has_byte() { return stream_left >= 2; }

uint8_t next_byte() {
  now_us += stream[0] * 5000;
  uint8_t byte = stream[1];
  stream += 2;
  stream_left -= 2;
  return byte;
}

void check_event(const void* data, size_t size) {
  if (size != sizeof(input_event)) std::abort();
  input_event e;
  std::memcpy(&e, data, sizeof e);
  const auto& expected = packet_events[next_event];
  if (e.time.tv_sec != 0 || e.time.tv_usec != 0) std::abort();
  if (e.type != expected.type || e.code != expected.code) std::abort();
  if (e.value < expected.min || e.value > expected.max) std::abort();
  next_event = (next_event + 1) % 6;
}

}  // namespace

extern "C" {

int __wrap_pselect(int count, fd_set* readable, fd_set* writable, fd_set* exceptional,
                   const timespec* timeout, const sigset_t* mask) {
  if (readable == nullptr || !FD_ISSET(serial_fd, readable))
    return __real_pselect(count, readable, writable, exceptional, timeout, mask);
  if (exceptional != nullptr) FD_ZERO(exceptional);
  if (has_byte()) return 1;
  FD_ZERO(readable);
  return 0;
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (fd != serial_fd) return __real_read(fd, buffer, size);
  if (size == 0 || !has_byte()) std::abort();  // the wait said there was one
  *static_cast<uint8_t*>(buffer) = next_byte();
  return 1;
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (fd == serial_fd) return ssize_t(size);
  if (fd == mouse_uinput_fd) {
    if (mouse_device_created()) check_event(data, size);
    return ssize_t(size);
  }
  if (fd == STDERR_FILENO && size >= 19 && std::memcmp(data, "psmouse: (warning) ", 19) == 0)
    return ssize_t(size);
  return __real_write(fd, data, size);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (fd != mouse_uinput_fd) return __real_ioctl(fd, request, argument);
  // uinput takes capabilities only before the device exists.
  if (mouse_device_created() && request != UI_DEV_DESTROY) std::abort();
  return 0;
}

int __wrap_gettimeofday(timeval* tv, void*) {
  tv->tv_sec = now_us / 1000000;
  tv->tv_usec = now_us % 1000000;
  return 0;
}

int LLVMFuzzerInitialize(int*, char***) {
  serial_fd = open("/dev/null", O_RDWR);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);  // the name line of a re-connect
  mouse_uinput_fd = null;
  uinput_create();
  return 0;
}

// The first byte sets where the pass-through stands: its state, and
// whether an answer is still awaited; then the stream of pairs.
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::memset(&psmouse_record, 0, sizeof psmouse_record);
  psmouse_record.state = mouse_state(data[0] % 3);
  if (psmouse_record.state != mouse_state::setting_up) {
    psmouse_record.protocol = 1;
    psmouse_record.vendor_name = "Generic";
    psmouse_record.model_name = "Mouse";
  }
  psmouse_record.awaiting_ack = (data[0] >> 2) & 1;
  stream = data + 1;
  stream_left = size - 1;
  now_us = 1700000000000000;
  next_event = 0;

  while (has_byte()) {
    uint8_t byte = next_byte();
    // The loop takes these as a touch packet's header and its four bytes.
    if (byte == 0x80 || byte == 0x81) {
      for (int i = 0; i < 4 && has_byte(); ++i) next_byte();
      continue;
    }
    psmouse_interrupt(byte);
    const psmouse_data& r = psmouse_record;
    if (uint8_t(r.state) > 2 || r.replies_pending != 0) std::abort();
    if (r.packet_fill >= packet_length(r.protocol)) std::abort();
    if (next_event != 0) std::abort();  // a packet's events come whole
  }
  return 0;
}
}
