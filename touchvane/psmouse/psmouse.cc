/*
 * Turns an unconfigured mouse on the controller's port into a reporting one, and takes it down
 * again. Start-up runs strictly in order: clear the shared record, declare capabilities, identify,
 * configure, enable. Each mouse command goes through phys_command, whose answers come back by way
 * of psmouse_record. Only a missing or unknown ID makes start-up fail; later refusals are warned
 * about or ignored.
 */
#include "psmouse/psmouse.h"

#include <linux/input.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "psmouse/mouse_device.h"
#include "psmouse/record.h"
#include "psmouse/transport.h"

bool psmouse_active = false;

namespace {

constexpr int identify_attempts = 100;

// The low byte goes out on the line; 0x1000 marks a command followed by one byte from the caller's
// buffer.
constexpr int set_defaults = 0x00F6;
constexpr int set_sample_rate = 0x10F3;
constexpr int set_resolution = 0x10E8;
constexpr int set_scaling_1_1 = 0x00E6;
constexpr int set_stream_mode = 0x00EA;
constexpr int enable_reporting = 0x00F4;

// Must stay in descending order, since the first match wins; the closing 0 matches any unsigned
// rate.
constexpr std::array<unsigned char, 8> sample_rates = {200, 100, 80, 60, 40, 20, 10, 0};

bool known_mouse_id(unsigned char id) { return id == 0x00 || id == 0x03 || id == 0x04; }

void request_capabilities() {
  uinput_set_evbit(EV_KEY);
  uinput_set_evbit(EV_REL);
  uinput_set_keybit(BTN_LEFT);
  uinput_set_keybit(BTN_MIDDLE);
  uinput_set_keybit(BTN_RIGHT);
  uinput_set_relbit(REL_X);
  uinput_set_relbit(REL_Y);
}

}  // namespace

unsigned char sample_rate_byte(uint32_t rate) {
  // A rate of 199 is below 200, so it yields 100.
  for (unsigned char candidate : sample_rates) {
    if (rate >= candidate) return candidate;
  }
  return 0;
}

unsigned char resolution_code(int32_t resolution) {
  // Zero selects the highest code, while negative values fall through to 0.
  if (resolution == 0 || resolution > 199) return 3;
  if (resolution >= 100) return 2;
  if (resolution >= 50) return 1;
  return 0;
}

int psmouse_start() {
  // Zero is also setting_up; in the stopped state the mouse's answers would be dropped.
  std::memset(&psmouse_record, 0, sizeof psmouse_record);
  // After a re-connect the device exists already, with these capabilities,
  // and uinput would refuse the requests.
  if (!mouse_pointer.created) request_capabilities();

  int attempt = 0;
  while (psmouse_identify() != 1) {
    if (++attempt == identify_attempts) return -1;
  }

  psmouse_data& r = psmouse_record;
  std::snprintf(r.full_name, sizeof r.full_name, "%s %s %s", protocol_names[r.protocol],
                r.vendor_name, r.model_name);
  std::printf("psmouse: %s\n", r.full_name);
  psmouse_configure();
  psmouse_enable_reporting();
  return 0;
}

void psmouse_release() {
  if (!psmouse_active) return;
  uinput_destroy();
  psmouse_stop();
  uinput_close();
}

void psmouse_stop() { psmouse_record.state = mouse_state::stopped; }

int psmouse_identify() {
  // Two bytes because a keyboard's ID may have a second; only the first is judged.
  unsigned char id[2] = {};
  if (phys_command(id, get_device_id) == -1) return -1;
  if (!known_mouse_id(id[0])) return -1;
  if (phys_command(nullptr, set_defaults) == -1)
    std::fputs("psmouse: (warning) Failed to reset mouse\n", stderr);
  psmouse_data& r = psmouse_record;
  r.vendor_name = "Generic";
  r.model_name = "Mouse";
  r.protocol = 1;
  return 1;
}

void psmouse_configure() {
  unsigned char rate = sample_rate_byte(mouse_rate);
  phys_command(&rate, set_sample_rate);
  unsigned char resolution = resolution_code(mouse_resolution);
  phys_command(&resolution, set_resolution);
  phys_command(nullptr, set_scaling_1_1);
  phys_command(nullptr, set_stream_mode);
}

void psmouse_enable_reporting() {
  if (phys_command(nullptr, enable_reporting) == -1)
    std::fputs("psmouse: (warning) Failed to enable mouse\n", stderr);
  // Set even after a refusal, so later bytes are still decoded.
  psmouse_record.state = mouse_state::reporting;
}
