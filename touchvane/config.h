// The configuration file /etc/touchvane.conf: its default contents, the two
// readers (settings and calibration) and the existence test start-up shares.
#pragma once

#include <cstdint>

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

inline constexpr const char* config_file_path = "/etc/touchvane.conf";

inline constexpr config_data default_config = {"/dev/serio_raw0", "/dev/uinput", 0, 350, 10, 0, 0};
inline constexpr calibration_data default_calibration = {0, 2047, 0, 2047};

bool file_exists(const char* path);

// False only when the file can't be opened for writing.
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
