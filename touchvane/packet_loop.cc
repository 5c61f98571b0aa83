#include "packet_loop.h"

#include <cerrno>
#include <cstdio>

#include "click.h"
#include "clock.h"
#include "port.h"
#include "port_queue.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"

namespace {

enum class wait_result { readable, timed_out, interrupted, failed };

// A handshake (SIGUSR1) can run only in here, so it always finds the loop
// between two bytes, with what it read of a packet in
// loop_packet_data_to_come.
wait_result wait_for_data(long timeout_us, bool let_handshake_in) {
  int ready = wait_for_port(&timeout_us, false, let_handshake_in);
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

namespace {

int64_t now_us() {
  timeval now = time_of_day();
  return int64_t(now.tv_sec) * 1000000 + now.tv_usec;
}

header_owner judge_held(const held_header& held) {
  return judge_header(held.bytes + 1, held.count - 1, held.mouse_fill,
                      packet_length(psmouse_record.protocol));
}

// The held bytes go where the verdict says; the ones after the header are
// then taken as if they had just come.
bool release_held(loop_state& loop, header_owner whose, const config_data& config, bool foreground,
                  bool calibration_mode) {
  held_header held = loop.held;
  loop.held.count = 0;
  bool packet = false;
  if (whose == header_owner::mouse)
    psmouse_interrupt(held.bytes[0]);
  else
    packet = take_port_byte(loop, held.bytes[0], config, foreground, calibration_mode,
                            queued_as::touch_header);
  for (int i = 1; i < held.count; ++i)
    packet |= take_port_byte(loop, held.bytes[i], config, foreground, calibration_mode);
  return packet;
}

}  // namespace

bool take_port_pause(loop_state& loop, const config_data& config, bool foreground,
                     bool calibration_mode) {
  if (loop.held.count == 0) return false;
  return release_held(loop, header_owner::mouse, config, foreground, calibration_mode);
}

bool take_port_byte(loop_state& loop, unsigned char byte, const config_data& config,
                    bool foreground, bool calibration_mode, queued_as kind) {
  bool packet = false;
  if (loop.held.count > 0) {
    int64_t now = now_us();
    if (now <= loop.held.last_us + max_gap_in_live_packet_us) {
      held_header& held = loop.held;
      held.bytes[held.count++] = byte;
      held.last_us = now;
      header_owner whose = judge_held(held);
      if (whose == header_owner::undecided) return false;
      return release_held(loop, whose, config, foreground, calibration_mode);
    }
    packet = take_port_pause(loop, config, foreground, calibration_mode);
  }
  // Between touch packets, 0x80 and 0x81 inside a live movement packet
  // (psmouse/packets.h) are held until the next bytes show whose they are;
  // otherwise they start a touch packet, and the mouse's packet, which will
  // not complete, is given up, so that none of the touch's bytes is decoded
  // as the mouse's.
  if (config.psmouse != 0 && loop.reader.phase != reader_phase::data &&
      (byte == 0x80 || byte == 0x81)) {
    if (kind == queued_as::unsorted && psmouse_packet_in_progress()) {
      loop.held = {{byte}, 1, psmouse_record.packet_fill, now_us()};
      return packet;
    }
    if (kind == queued_as::mouse) {
      psmouse_interrupt(byte);
      return packet;
    }
    psmouse_abandon_packet();
  }
  switch (frame_packet_byte(loop.reader, byte)) {
    case frame_result::need_more:
      break;
    case frame_result::stray:
      route_stray_byte(byte, config.psmouse != 0);
      break;
    case frame_result::packet:
      use_packet(loop, config, foreground, calibration_mode);
      packet = true;
      break;
  }
  return packet;
}

void packet_loop(const config_data& config, bool foreground, bool calibration_mode) {
  constexpr long one_second_us = 1000000;

  loop_state loop = initial_loop_state;
  loop_packet_data_to_come = 0;
  for (;;) {
    unsigned char byte;
    queued_as kind;
    if (take_queued_port_byte(byte, &kind)) {
      take_port_byte(loop, byte, config, foreground, calibration_mode, kind);
      // Also for the waits of a mouse command that the next byte may start.
      loop_packet_data_to_come = data_bytes_to_come(loop.reader);
      continue;
    }
    // The time limit only between packets: after a stray byte the search
    // goes on, and inside a packet the next byte is awaited for as long as
    // it takes.  Held bytes wait only as long as a packet's bytes are
    // apart, and no handshake comes between them and their verdict.
    bool holding = loop.held.count > 0;
    bool between_packets = loop.reader.phase == reader_phase::idle;
    loop_packet_data_to_come = data_bytes_to_come(loop.reader);
    long limit_us = holding ? max_gap_in_live_packet_us : between_packets ? one_second_us : -1;
    wait_result waited = wait_for_data(limit_us, !holding);
    if (holding && waited != wait_result::readable) {
      take_port_pause(loop, config, foreground, calibration_mode);
      continue;
    }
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
