// The configuration file /etc/touchvane.conf: its default contents, the two
// readers (settings and calibration) and the existence test start-up shares.
#pragma once

#include <cstdint>

#include "panel_contract.h"

struct config_data {
  char serial_device[1024];
  char uinput_device[1024];
  int32_t rightclick_enable;
  int32_t rightclick_duration;  // milliseconds
  int32_t rightclick_range;     // full width of the stillness square
  int32_t direction;
  int32_t psmouse;
};

struct calibration_data {
  int32_t xmin;  // left edge
  int32_t xmax;  // right edge
  int32_t ymin;  // top edge
  int32_t ymax;  // bottom edge
};

// The defaults of panel_contract.h as one record.
constexpr config_data make_default_config() {
  config_data c{};
  for (int i = 0; default_serial_device[i] != '\0'; i++) c.serial_device[i] = default_serial_device[i];
  for (int i = 0; default_uinput_device[i] != '\0'; i++) c.uinput_device[i] = default_uinput_device[i];
  c.rightclick_enable = default_rightclick_enable;
  c.rightclick_duration = default_rightclick_duration;
  c.rightclick_range = default_rightclick_range;
  c.direction = default_direction;
  c.psmouse = default_psmouse;
  return c;
}

inline constexpr config_data default_config = make_default_config();
inline constexpr calibration_data default_calibration = {default_xmin, default_xmax, default_ymin,
                                                         default_ymax};

bool file_exists(const char* path);

// Writes touchvane.conf as it stands beside the sources (the build puts its
// bytes into the program); false only when the file can't be opened for
// writing.
bool write_default_config(const char* path);

// Both readers create the file with defaults when it is missing, and end the
// process with status 1 when that or opening it fails.
config_data read_config_file(const char* path);
calibration_data read_calibration_file(const char* path);
config_data read_config();            // from config_file_path
calibration_data read_calibration();  // from config_file_path

// atoi's rules (blanks, sign, digits up to the first other character), but
// a value beyond the 32-bit range saturates instead of being undefined.
int32_t parse_config_int(const char* text);
