// Drives the pass-through's byte entry as the packet loop and the command
// transport feed it, with a stream from the port and moving time, and
// checks what reaches the relative device.  Two kinds of stream:
//
// - arbitrary bytes at arbitrary times, the pass-through in any state: the
//   events of every packet come whole and in range, the record stays sound;
// - a stream built from whole touch and mouse packets, as a working panel
//   and mouse send them (a packet's bytes a few milliseconds apart, any
//   pause between packets), the mouse reporting: every touch packet is
//   decoded, in order, every mouse packet too, and no byte of either is
//   decoded as the other's.
//
// The port, the device and the clock are stood in for at link time
// (-Wl,--wrap for the C library's pselect, read, write, ioctl and
// clock_gettime): waits end at once when the stream has nothing more, so a
// re-connect that finds no mouse costs nothing, and the stream's own bytes
// answer its commands.  Whose bytes each decoder got shows in what it
// decodes: each touch packet the loop hands on, and each packet the mouse's
// device gets, must be the next one sent of its kind.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "packet_loop.h"
#include "line.h"
#include "port.h"
#include "psmouse/mouse_device.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"

extern "C" {
int __real_pselect(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
int __real_ioctl(int, unsigned long, ...);
int __real_clock_gettime(clockid_t, timespec*);
}

namespace {

// One byte on the line: its value and when it comes.
struct sent_byte {
  uint8_t value;
  int64_t at_us;
};

constexpr size_t max_line = 1 << 15;
sent_byte line[max_line];  // the stream, built from the input
size_t line_size;
size_t line_next;  // the next byte to come from the port
int64_t now_us;

// Streams of whole packets: the packets in the order sent, and how far
// the decoding has come.
bool whole_packets;
uint8_t touch_packets[max_line / 5][5];
uint8_t mouse_packets[max_line / 3][3];
size_t touch_count, mouse_count;
size_t touch_decoded, mouse_decoded;

// The order of a packet's six events.
constexpr struct {
  uint16_t type, code;
  int32_t min, max;
} packet_events[6] = {
    {EV_KEY, BTN_LEFT, 0, 1},   {EV_KEY, BTN_MIDDLE, 0, 1}, {EV_KEY, BTN_RIGHT, 0, 1},
    {EV_REL, REL_X, -255, 255}, {EV_REL, REL_Y, -255, 255}, {EV_SYN, SYN_REPORT, 0, 0},
};
int next_event = 0;  // position in packet_events of the next write

bool has_byte() { return line_next < line_size; }

uint8_t next_byte() {
  now_us = line[line_next].at_us;
  return line[line_next++].value;
}

// Arbitrary bytes: pairs of a time step (5 ms each) and a byte.
void build_arbitrary_line(const uint8_t* data, size_t size) {
  int64_t at = now_us;
  for (size_t i = 0; i + 1 < size && line_size < max_line; i += 2) {
    at += data[i] * 5000;
    line[line_size++] = {data[i + 1], at};
  }
}

void add_packet(const uint8_t* bytes, int count, int64_t& at, int64_t gap_us) {
  for (int i = 0; i < count; ++i, at += gap_us) line[line_size++] = {bytes[i], at};
}

// Whole packets: a control byte (bit 0 the kind, bits 1-2 the milliseconds
// between the packet's bytes, bits 3-7 the pause before it in 20 ms steps),
// then the packet's bytes, bent into the shape of their kind: a touch
// packet's header and four data bytes; a mouse packet with bit 3 set in its
// first byte, other than the 0xAA 0x00 of a mouse powering up.
void build_line_of_packets(const uint8_t* data, size_t size) {
  int64_t at = now_us;
  size_t i = 0;
  while (i < size && line_size + 5 <= max_line) {
    uint8_t control = data[i++];
    int length = control & 1 ? 3 : 5;
    if (i + length > size) break;
    const uint8_t* b = data + i;
    i += length;
    at += (control >> 3) * 20000;
    int64_t gap_us = ((control >> 1) & 3) * 1000;
    if (length == 5) {
      uint8_t* t = touch_packets[touch_count++];
      t[0] = 0x80 | (b[0] & 1);
      t[1] = b[1] & 0x0F;
      t[2] = b[2] & 0x7F;
      t[3] = b[3] & 0x0F;
      t[4] = b[4] & 0x7F;
      add_packet(t, 5, at, gap_us);
    } else {
      uint8_t* m = mouse_packets[mouse_count++];
      m[0] = b[0] | 0x08;
      m[1] = m[0] == 0xAA && b[1] == 0 ? 1 : b[1];
      m[2] = b[2];
      add_packet(m, 3, at, gap_us);
    }
  }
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
  // The packet just decoded is still in the record: the next one sent.
  if (next_event == 0 && whole_packets) {
    if (mouse_decoded == mouse_count) std::abort();
    if (std::memcmp(psmouse_record.packet_buf, mouse_packets[mouse_decoded++], 3) != 0) std::abort();
  }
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
  if (fd == mouse_pointer.fd) {
    if (mouse_pointer.created) check_event(data, size);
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
  if (fd != mouse_pointer.fd) return __real_ioctl(fd, request, argument);
  // uinput takes capabilities only before the device exists.
  if (mouse_pointer.created && request != UI_DEV_DESTROY) std::abort();
  return 0;
}

int __wrap_clock_gettime(clockid_t clock, timespec* now) {
  if (clock != CLOCK_MONOTONIC) return __real_clock_gettime(clock, now);
  now->tv_sec = now_us / 1000000;
  now->tv_nsec = now_us % 1000000 * 1000;
  return 0;
}

int LLVMFuzzerInitialize(int*, char***) {
  serial_fd = open("/dev/null", O_RDWR);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);  // the name line of a re-connect, the loop's lines
  mouse_pointer.fd = null;
  uinput_create();
  return 0;
}

// The first byte: bit 3 a stream of whole packets (with the mouse
// reporting); otherwise the pass-through's state and whether an answer is
// still awaited.  Then the stream.
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  whole_packets = data[0] & 8;
  std::memset(&psmouse_record, 0, sizeof psmouse_record);
  psmouse_record.state = whole_packets ? mouse_state::reporting : mouse_state(data[0] % 3);
  if (psmouse_record.state != mouse_state::setting_up) {
    psmouse_record.protocol = 1;
    psmouse_record.vendor_name = "Generic";
    psmouse_record.model_name = "Mouse";
  }
  psmouse_record.awaiting_ack = whole_packets ? 0 : (data[0] >> 2) & 1;
  now_us = 1700000000000000;
  line_size = line_next = 0;
  touch_count = mouse_count = touch_decoded = mouse_decoded = 0;
  next_event = 0;
  if (whole_packets)
    build_line_of_packets(data + 1, size - 1);
  else
    build_arbitrary_line(data + 1, size - 1);

  config_data config = default_config;
  config.psmouse = 1;
  start_reading(config, false, true);
  clear_line();
  const loop_state& loop = current_loop_state();
  for (bool more = true; more;) {
    bool packet;
    // The loop waits for held bytes' company only so long (packet_loop).
    int64_t held_until = loop.held.last_us + max_gap_in_live_packet_us;
    if (loop.held.count > 0 && (!has_byte() || line[line_next].at_us > held_until)) {
      now_us = held_until + 1;
      packet = take_port_pause();
    } else if (has_byte()) {
      uint8_t byte = next_byte();
      packet = take_port_byte({byte, now_us});
    } else {
      packet = false;
      more = false;
    }
    const psmouse_data& r = psmouse_record;
    if (uint8_t(r.state) > 2 || r.replies_pending != 0) std::abort();
    if (r.packet_fill >= packet_length(r.protocol)) std::abort();
    if (next_event != 0) std::abort();  // a packet's events come whole
    if (packet && whole_packets) {
      if (touch_decoded == touch_count) std::abort();
      const touch_packet& t = loop.reader.packet;
      const uint8_t decoded[5] = {t.click, t.xa, t.xb, t.ya, t.yb};
      if (std::memcmp(decoded, touch_packets[touch_decoded++], 5) != 0) std::abort();
    }
  }
  if (whole_packets && (touch_decoded != touch_count || mouse_decoded != mouse_count)) std::abort();
  return 0;
}
}
