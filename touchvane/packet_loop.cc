#include "packet_loop.h"

#include <cerrno>
#include <cstdio>

#include "click.h"
#include "port.h"
#include "port_queue.h"
#include "psmouse/packets.h"

namespace {

enum class wait_result { readable, timed_out, interrupted, failed };

// A handshake (SIGUSR1) can run only in here, so it always finds the loop
// between two bytes, with what it read of a packet in
// loop_packet_data_to_come.
wait_result wait_for_data(long timeout_us) {
  int ready = wait_for_port(&timeout_us);
  if (ready > 0) return wait_result::readable;
  if (ready == 0) return wait_result::timed_out;
  return errno == EINTR ? wait_result::interrupted : wait_result::failed;
}

int data_bytes_to_come(const packet_reader& reader) {
  return reader.phase == reader_phase::data ? 5 - reader.count : 0;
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
  // Between touch packets, a mouse packet that has begun takes the bytes
  // that complete it, 0x80 and 0x81 included.
  if (config.psmouse != 0 && loop.reader.phase != reader_phase::data &&
      psmouse_packet_in_progress()) {
    psmouse_interrupt(byte);
    return false;
  }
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
  constexpr long one_second_us = 1000000;

  loop_state loop = initial_loop_state;
  loop_packet_data_to_come = 0;
  for (;;) {
    unsigned char byte;
    if (take_queued_port_byte(byte)) {
      take_port_byte(loop, byte, config, foreground, calibration_mode);
      // Also for the waits of a mouse command that the next byte may start.
      loop_packet_data_to_come = data_bytes_to_come(loop.reader);
      continue;
    }
    // The time limit only between packets: after a stray byte the search
    // goes on, and inside a packet the next byte is awaited for as long as
    // it takes.
    bool between_packets = loop.reader.phase == reader_phase::idle;
    loop_packet_data_to_come = data_bytes_to_come(loop.reader);
    wait_result waited = wait_for_data(between_packets ? one_second_us : -1);
    if (loop_packet_cut) {
      loop_packet_cut = 0;
      loop.reader = {};
    }
    if (waited == wait_result::readable || (!between_packets && waited == wait_result::failed)) {
      // A failed wait inside a packet shows in the read, which reports it.
      read_port_into_queue();
    } else if (between_packets) {
      // A second without data, a handshake or a failure: each counts as a
      // pause in touching.
      reset_touch_state();
    }
  }
}
