#include "packet_loop.h"

#include <cerrno>
#include <cstdio>

#include "click.h"
#include "clock.h"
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
int64_t touch_byte_at = 0;  // when the last byte of the touch packet being read came
int dropped_packets = 0;    // touch packets not used since start-up
// When the touch that holds a button is taken to have ended unless a
// packet of it comes first: 0 while no button is held.
int64_t touch_ends_at = 0;

// A touch's packets come every few milliseconds; a second without one
// means that its end was lost.  After a handshake, whose first byte stopped
// the panel's reports, a finger still on the panel is reported again
// within a report interval (10 ms) of its last answer: four intervals of
// reporting without a packet mean it lifted meanwhile.  Counted in
// reporting time only, so that a storm of handshakes, between which the
// panel hardly reports, neither keeps a lifted finger's button down for
// long nor lifts a resting one.
constexpr int64_t touch_silence_us = 1000000;
constexpr int64_t touch_after_handshake_us = 40000;

// A touch packet's bytes come back to back, a millisecond apart on the
// line: a packet whose next byte is longer in coming lost a byte.
constexpr int64_t max_gap_in_touch_packet_us = 50000;

void drop_touch_packet() {
  ++dropped_packets;
  std::printf("ERROR: damaged packet dropped (%d so far)\n", dropped_packets);
}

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

// After a handshake a held touch has touch_after_handshake_us of the
// panel's reporting time, not counting further handshakes, to show that the
// finger is still there.
bool after_handshake = false;
int64_t reporting_left_us = 0;  // of that time, when the last handshake began
int64_t reporting_since = 0;    // when the last handshake ended

// A touch holding a button keeps it only while its packets keep coming.
void follow_touch(int64_t at_us) {
  after_handshake = false;
  touch_ends_at = touch_holds_a_button() ? at_us + touch_silence_us : 0;
}

void handshake_begins(int64_t now_us) {
  if (after_handshake) reporting_left_us -= now_us - reporting_since;
}

void handshake_ended(int64_t now_us) {
  if (touch_ends_at == 0) return;
  if (!after_handshake) reporting_left_us = touch_after_handshake_us;
  after_handshake = true;
  reporting_since = now_us;
  touch_ends_at = now_us + (reporting_left_us > 0 ? reporting_left_us : 0);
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
  if (loop.reader.phase == reader_phase::data &&
      byte.at_us > touch_byte_at + max_gap_in_touch_packet_us) {
    loop.reader = {};
    drop_touch_packet();
  }
  touch_byte_at = byte.at_us;
  switch (frame_packet_byte(loop.reader, byte.value)) {
    case frame_result::need_more:
      break;
    case frame_result::stray:
      route_stray_byte(byte);
      break;
    case frame_result::packet:
      use_packet();
      if (!calibrating) follow_touch(byte.at_us);
      packet = true;
      break;
    case frame_result::damaged:
      drop_touch_packet();
      break;
    case frame_result::cut:
      drop_touch_packet();
      return take_framed_byte(byte, false) || packet;
  }
  return packet;
}

// The touch's end was lost: its buttons are released.
void end_touch_if_gone(int64_t now_us) {
  if (touch_ends_at == 0 || now_us < touch_ends_at) return;
  touch_ends_at = 0;
  reset_touch_state();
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
  end_touch_if_gone(byte.at_us);
  bool packet = take_framed_byte(byte, false);
  run_pending_psmouse_restart();
  return packet;
}

int touch_data_to_come() {
  return loop.reader.phase == reader_phase::data ? 5 - loop.reader.count : 0;
}

void cut_touch_packet() {
  if (loop.reader.phase == reader_phase::data) drop_touch_packet();
  loop.reader = {};
}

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
    // Between packets the loop waits a second (a touch that holds a
    // button: until it is taken to have ended); after a stray byte the
    // search goes on; inside a touch packet the next byte is awaited as
    // long as a packet's bytes are apart, and held bytes likewise, with no
    // handshake between them and their verdict.
    bool holding = loop.held.count > 0;
    bool in_packet = loop.reader.phase == reader_phase::data;
    bool between_packets = loop.reader.phase == reader_phase::idle;
    const int64_t now = monotonic_us();
    long limit_us = -1;
    if (holding) {
      limit_us = long(loop.held.last_us + max_gap_in_live_packet_us - now);
    } else if (in_packet) {
      limit_us = long(touch_byte_at + max_gap_in_touch_packet_us - now);
    } else if (between_packets) {
      limit_us = one_second_us;
      if (touch_ends_at != 0 && touch_ends_at - now < limit_us) limit_us = long(touch_ends_at - now);
    } else if (touch_ends_at != 0) {
      limit_us = long(touch_ends_at - now);
    }
    if (limit_us < 0 && (holding || in_packet || touch_ends_at != 0)) limit_us = 0;
    int ready = wait_for_line(&limit_us, false, !holding);
    if (ready > 0) {
      read_line(reader::panel);
    } else if (holding) {
      take_port_pause();
    } else if (ready < 0 && errno == EINTR && reinit_noted()) {
      // SIGUSR1's handshake runs here, between two bytes.  A finger lifted
      // while the panel did not report is released soon after it.
      handshake_begins(monotonic_us());
      run_noted_reinit();
      handshake_ended(monotonic_us());
    } else if (in_packet && ready == 0) {
      cut_touch_packet();  // the rest of the packet is not coming
    } else if (ready < 0 && !between_packets) {
      read_line(reader::panel);  // a failed wait inside a packet shows in the read
    } else if (ready == 0 && touch_ends_at != 0 && monotonic_us() >= touch_ends_at) {
      end_touch_if_gone(monotonic_us());
    } else if (between_packets) {
      // A second without data, or a failed wait: a pause in touching.
      touch_ends_at = 0;
      reset_touch_state();
    }
  }
}
