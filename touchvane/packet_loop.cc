#include "packet_loop.h"

#include <cerrno>
#include <cstdio>

#include "click.h"
#include "psmouse/packets.h"
#include "psmouse/record.h"
#include "psmouse/transport.h"
#include "signals.h"

namespace {

// The settings the loop was started with, and what it carries.
config_data settings = default_config;
bool print_traces = false;
bool calibrating = false;
loop_state loop = {{}, initial_extremes, {}};

void route_stray_byte(line_byte byte) {
  if (settings.psmouse != 0)
    psmouse_interrupt_at(byte.value, byte.at_us);
  else
    std::printf("ERROR: click=%.02X\n", byte.value);
}

void use_packet() {
  point position = packet_position(loop.reader.packet, settings.direction);
  if (calibrating) {
    track_extremes(loop.extremes, position);
    print_extremes(loop.extremes);
  } else {
    handle_touch_packet(loop.reader.packet.click, position.x, position.y, settings, print_traces);
  }
}

header_owner judge_held(const held_header& held) {
  return judge_header(held.bytes + 1, held.count - 1, held.mouse_fill,
                      packet_length(psmouse_record.protocol));
}

bool take_framed_byte(line_byte byte, bool known_touch_header);

// The held bytes go where the verdict says; the ones after the header are
// then taken as if they had just come.
bool release_held(header_owner whose) {
  held_header held = loop.held;
  loop.held.count = 0;
  bool packet = false;
  if (whose == header_owner::mouse)
    psmouse_interrupt_at(held.bytes[0], held.last_us);
  else
    packet = take_framed_byte({held.bytes[0], held.last_us}, true);
  for (int i = 1; i < held.count; ++i) packet |= take_framed_byte({held.bytes[i], held.last_us}, false);
  return packet;
}

bool take_framed_byte(line_byte byte, bool known_touch_header) {
  bool packet = false;
  if (loop.held.count > 0) {
    if (byte.at_us <= loop.held.last_us + max_gap_in_live_packet_us) {
      held_header& held = loop.held;
      held.bytes[held.count++] = byte.value;
      held.last_us = byte.at_us;
      header_owner whose = judge_held(held);
      if (whose == header_owner::undecided) return false;
      return release_held(whose);
    }
    packet = take_port_pause();
  }
  // Between touch packets, 0x80 and 0x81 inside a live movement packet
  // (psmouse/packets.h) are held until the next bytes show whose they are;
  // otherwise they start a touch packet, and the mouse's packet, which will
  // not complete, is given up, so that none of the touch's bytes is decoded
  // as the mouse's.
  if (settings.psmouse != 0 && loop.reader.phase != reader_phase::data &&
      (byte.value == 0x80 || byte.value == 0x81)) {
    if (!known_touch_header && psmouse_packet_in_progress(byte.at_us)) {
      loop.held = {{byte.value}, 1, psmouse_record.packet_fill, byte.at_us};
      return packet;
    }
    psmouse_abandon_packet();
  }
  switch (frame_packet_byte(loop.reader, byte.value)) {
    case frame_result::need_more:
      break;
    case frame_result::stray:
      route_stray_byte(byte);
      break;
    case frame_result::packet:
      use_packet();
      packet = true;
      break;
  }
  return packet;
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

void start_reading(const config_data& config, bool foreground, bool calibration_mode) {
  settings = config;
  print_traces = foreground;
  calibrating = calibration_mode;
  loop = {{}, initial_extremes, {}};
}

const loop_state& current_loop_state() { return loop; }

bool mouse_shares_port() { return settings.psmouse != 0; }

bool take_port_pause() {
  if (loop.held.count == 0) return false;
  return release_held(header_owner::mouse);
}

bool take_port_byte(line_byte byte) {
  if (psmouse_command_running()) {
    psmouse_interrupt_at(byte.value, byte.at_us);
    return false;
  }
  bool packet = take_framed_byte(byte, false);
  run_pending_psmouse_restart();
  return packet;
}

int touch_data_to_come() {
  return loop.reader.phase == reader_phase::data ? 5 - loop.reader.count : 0;
}

void cut_touch_packet() { loop.reader = {}; }

void packet_loop(const config_data& config, bool foreground, bool calibration_mode) {
  constexpr long one_second_us = 1000000;

  settings = config;
  print_traces = foreground;
  calibrating = calibration_mode;
  for (;;) {
    if (line_has_byte()) {
      take_port_byte(take_line_byte());
      continue;
    }
    // The time limit only between packets: after a stray byte the search
    // goes on, and inside a packet the next byte is awaited for as long as
    // it takes.  Held bytes wait only as long as a packet's bytes are
    // apart, and no handshake comes between them and their verdict.
    bool holding = loop.held.count > 0;
    bool between_packets = loop.reader.phase == reader_phase::idle;
    long limit_us = holding ? max_gap_in_live_packet_us : between_packets ? one_second_us : -1;
    int ready = wait_for_line(&limit_us, false, !holding);
    if (holding && ready <= 0) {
      take_port_pause();
      continue;
    }
    if (ready > 0) {
      read_line(reader::panel);
    } else if (ready < 0 && errno == EINTR && reinit_noted()) {
      // SIGUSR1's handshake runs here, between two bytes; between packets
      // it counts as a pause in touching, as a second without data does.
      if (between_packets) reset_touch_state();
      run_noted_reinit();
    } else if (!between_packets && ready < 0) {
      read_line(reader::panel);  // a failed wait inside a packet shows in the read
    } else if (between_packets) {
      reset_touch_state();  // a second without data, or a failed wait
    }
  }
}
