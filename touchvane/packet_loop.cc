#include "packet_loop.h"

#include <sys/select.h>

#include <cstdio>

#include "click.h"
#include "port.h"
#include "psmouse/packets.h"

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

void route_stray_byte(unsigned char byte, bool psmouse) {
  if (psmouse)
    psmouse_interrupt(byte);
  else
    std::printf("ERROR: click=%.02X\n", byte);
}

void use_packet(loop_state& loop, const config_data& config, bool foreground,
                bool calibration_mode) {
  point position = packet_position(loop.reader.packet, config.direction);
  if (calibration_mode) {
    track_extremes(loop.extremes, position);
    print_extremes(loop.extremes);
  } else {
    handle_touch_packet(loop.reader.packet.click, position.x, position.y, config, foreground);
  }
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

bool take_port_byte(loop_state& loop, unsigned char byte, const config_data& config,
                    bool foreground, bool calibration_mode) {
  switch (frame_packet_byte(loop.reader, byte)) {
    case frame_result::need_more:
      return false;
    case frame_result::stray:
      route_stray_byte(byte, config.psmouse != 0);
      return false;
    case frame_result::packet:
      use_packet(loop, config, foreground, calibration_mode);
      return true;
  }
  return false;
}

void packet_loop(const config_data& config, bool foreground, bool calibration_mode) {
  loop_state loop = initial_loop_state;
  for (;;) {
    // Only between packets: after a stray byte the search goes on reading.
    if (loop.reader.phase == reader_phase::idle && !wait_for_data()) {
      reset_touch_state();
      continue;
    }
    take_port_byte(loop, read_port_byte(), config, foreground, calibration_mode);
  }
}
