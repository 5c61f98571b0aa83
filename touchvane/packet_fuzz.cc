// Drives the packet reader and the click emulation with an arbitrary byte
// stream, pauses in the data and moving time, and checks what reaches the
// touch pointer.
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "click.h"
#include "clock.h"
#include "packet_loop.h"
#include "pause.h"
#include "touch_device.h"

namespace {

int pointer_read_end = -1;  // what the click emulation wrote to touch_pointer.fd
timeval fuzz_now;           // the time of day the click emulation sees

// At most: the release of a touch whose packets had stopped, position, the
// emission's two frames, and the packet's own frame.
constexpr int most_records_per_packet = 3 + 2 + 3 + 3 + 3;

bool valid_state(const touch_state& s) {
  return (s.left_index == 0 && s.right_index == 2) || (s.left_index == 1 && s.right_index == 2) ||
         (s.left_index == 0 && s.right_index == 3);
}

// What one packet (or, with nothing, a reset that released nothing) wrote.
void check_frames(bool may_be_empty = false) {
  input_event events[most_records_per_packet + 1];
  ssize_t bytes = read(pointer_read_end, events, sizeof events);
  if (may_be_empty && bytes < 0) return;
  if (bytes <= 0 || bytes % sizeof(input_event) != 0) std::abort();
  size_t count = bytes / sizeof(input_event);
  if (count > most_records_per_packet) std::abort();
  for (size_t i = 0; i < count; ++i) {
    const input_event& e = events[i];
    if (e.time.tv_sec != 0 || e.time.tv_usec != 0) std::abort();
    bool known = (e.type == EV_SYN && e.code == SYN_REPORT && e.value == 0) ||
                 (e.type == EV_ABS && (e.code == ABS_X || e.code == ABS_Y)) ||
                 (e.type == EV_KEY && (e.code == BTN_LEFT || e.code == BTN_RIGHT) &&
                  (e.value == 0 || e.value == 1));
    if (!known) std::abort();
    // Only whole packets are mapped: no coordinate beyond what the panel's
    // readings (0 to 2032) give under any direction.
    if (e.type == EV_ABS && (e.value < -127 || e.value > 2175)) std::abort();
  }
  if (events[count - 1].type != EV_SYN) std::abort();
}

}  // namespace

// Replace the real pause and clock at link time: a right click would
// otherwise cost 10 ms of every run that reaches it, and the input decides
// how time passes.
void pause_microseconds(long) {}
timeval time_of_day() { return fuzz_now; }
int64_t monotonic_us() { return int64_t(fuzz_now.tv_sec) * 1000000 + fuzz_now.tv_usec; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  pointer_read_end = ends[0];
  touch_pointer.fd = ends[1];
  fcntl(pointer_read_end, F_SETFL, O_NONBLOCK);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);  // diagnostics and trace lines
  return 0;
}

// Settings from the first bytes, then pairs: a control byte (time to let
// pass, and whether the loop's wait ran dry) and a byte from the port.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  config_data config = default_config;
  config.direction = int8_t(data[0]) % 10;
  config.rightclick_enable = data[1] & 1;
  config.psmouse = (data[1] >> 1) & 1;
  bool foreground = data[1] & 4;
  bool calibration_mode = data[1] & 8;
  config.rightclick_duration = data[2] * 4 - 8;
  config.rightclick_range = int8_t(data[3]);
  data += 4;
  size -= 4;

  init_touch_events();
  start_reading(config, foreground, calibration_mode);
  const loop_state& loop = current_loop_state();
  fuzz_now = {1700000000, 0};
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint8_t control = data[i];
    fuzz_now.tv_usec += (control >> 1) * 5000;
    fuzz_now.tv_sec += fuzz_now.tv_usec / 1000000;
    fuzz_now.tv_usec %= 1000000;
    if ((control & 1) && loop.reader.phase == reader_phase::idle) {
      reset_touch_state();  // releases what a touch held, in a frame of its own
      if (!calibration_mode) check_frames(true);
      if (!valid_state(current_touch_state())) std::abort();
      continue;
    }
    if (!take_port_byte({data[i + 1], monotonic_us()})) continue;
    if (calibration_mode) {
      const calibration_extremes& e = loop.extremes;
      if (e.xmax < 0 || e.ymax < 0 || e.xmin > 2048 || e.ymin > 2048) std::abort();
      continue;
    }
    if (!valid_state(current_touch_state())) std::abort();
    check_frames();
  }
  return 0;
}
