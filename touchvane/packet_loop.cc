#include "packet_loop.h"

#include <sys/select.h>

#include <cstdio>

#include "click.h"
#include "port.h"
#include "state.h"

namespace {

// False after a second without data, and also when a signal (SIGUSR1's
// handshake) or a failure ended the wait: each counts as a pause in touching.
bool wait_for_data() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(serial_fd, &readable);
  timeval timeout = {1, 0};
  return select(serial_fd + 1, &readable, nullptr, nullptr, &timeout) > 0 &&
         FD_ISSET(serial_fd, &readable);
}

}  // namespace

void track_extremes(calibration_extremes& extremes, point position) {
  if (position.x > extremes.xmax) extremes.xmax = position.x;
  if (position.y > extremes.ymax) extremes.ymax = position.y;
  if (position.x < extremes.xmin && position.x != 0) extremes.xmin = position.x;
  if (position.y < extremes.ymin && position.y != 0) extremes.ymin = position.y;
}

void print_extremes(const calibration_extremes& extremes) {
  std::printf("     xmin=%d  xmax=%d  ymin=%d  ymax=%d          \r", int(extremes.xmin),
              int(extremes.xmax), int(extremes.ymin), int(extremes.ymax));
  std::fflush(stdout);
}

void packet_loop(const config_data& config, bool foreground, bool calibration_mode) {
  packet_reader reader = {};
  calibration_extremes extremes = initial_extremes;
  for (;;) {
    // Only between packets: after a stray byte the search goes on reading.
    if (reader.phase == reader_phase::idle && !wait_for_data()) {
      reset_touch_state();
      continue;
    }
    if (!feed_packet_byte(reader, read_port_byte(), config.psmouse != 0)) continue;
    point position = packet_position(reader.packet, config.direction);
    if (calibration_mode) {
      track_extremes(extremes, position);
      print_extremes(extremes);
    } else {
      handle_touch_packet(reader.packet.click, position.x, position.y, config, foreground);
    }
  }
}
