// What the daemon, touchcal and the panel simulator agree on: the panel's
// readings and the direction table that turns them into the pointer's
// coordinates, the configuration file's keys, defaults and line limit, the
// pointer device's name and the PID file's path.  Constants and constexpr
// functions only, so that the daemon still links against libc alone; the
// default file itself is touchvane.conf beside this header.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// ---- the panel's readings --------------------------------------------------

// A touch packet's raw readings are A = 127 * xa + xb and B = 127 * ya + yb,
// the high parts weighted by 127: valid bytes give 0 to 2032.
inline constexpr int32_t high_part_weight = 127;
inline constexpr int32_t raw_reading_max = 15 * high_part_weight + 127;

// The direction table: X = x_a * A + x_b * B + x_offset, and Y likewise.  Each
// row takes A into one coordinate and B into the other, with a factor of 1
// or -1, so it can be undone exactly.  The offsets mirror around 2175 (2048 +
// 127), and row 1's X around 2048; a direction outside 0 to 7 maps as 0.
struct direction_row {
  int32_t x_a, x_b, x_offset;
  int32_t y_a, y_b, y_offset;
};

inline constexpr std::array<direction_row, 8> direction_table = {{
    {1, 0, 0, 0, -1, 2175},        // 0: normal
    {-1, 0, 2048, 0, -1, 2175},    // 1: X inverted
    {1, 0, 0, 0, 1, -127},         // 2: Y inverted
    {-1, 0, 2175, 0, 1, 0},        // 3: both inverted
    {0, -1, 2175, 1, 0, 0},        // 4: X and Y swapped
    {0, 1, 0, 1, 0, 0},            // 5
    {0, -1, 2175, -1, 0, 2175},    // 6
    {0, 1, 0, -1, 0, 2175},        // 7
}};

constexpr const direction_row& direction_row_of(int32_t direction) {
  return direction_table[direction >= 0 && direction < 8 ? direction : 0];
}

constexpr int32_t direction_x(int32_t direction, int32_t a, int32_t b) {
  const direction_row& r = direction_row_of(direction);
  return r.x_a * a + r.x_b * b + r.x_offset;
}

constexpr int32_t direction_y(int32_t direction, int32_t a, int32_t b) {
  const direction_row& r = direction_row_of(direction);
  return r.y_a * a + r.y_b * b + r.y_offset;
}

// The readings behind a point: each factor is its own inverse.
constexpr int32_t direction_a(int32_t direction, int32_t x, int32_t y) {
  const direction_row& r = direction_row_of(direction);
  return r.x_a != 0 ? r.x_a * (x - r.x_offset) : r.y_a * (y - r.y_offset);
}

constexpr int32_t direction_b(int32_t direction, int32_t x, int32_t y) {
  const direction_row& r = direction_row_of(direction);
  return r.x_b != 0 ? r.x_b * (x - r.x_offset) : r.y_b * (y - r.y_offset);
}

// ---- the configuration file ------------------------------------------------

inline constexpr const char* config_file_path = "/etc/touchvane.conf";

// A key is matched at the very beginning of a line, its "=" included.
inline constexpr std::string_view serial_device_key = "serial_device=";
inline constexpr std::string_view uinput_device_key = "uinput_device=";
inline constexpr std::string_view rightclick_enable_key = "rightclick_enable=";
inline constexpr std::string_view rightclick_duration_key = "rightclick_duration=";
inline constexpr std::string_view rightclick_range_key = "rightclick_range=";
inline constexpr std::string_view direction_key = "direction=";
inline constexpr std::string_view psmouse_key = "psmouse=";
inline constexpr std::string_view xmin_key = "xmin=";
inline constexpr std::string_view xmax_key = "xmax=";
inline constexpr std::string_view ymin_key = "ymin=";
inline constexpr std::string_view ymax_key = "ymax=";

// The values the daemon takes for a key that no line has, as touchvane.conf
// holds them.
inline constexpr const char* default_serial_device = "/dev/serio_raw0";
inline constexpr const char* default_uinput_device = "/dev/uinput";
inline constexpr int32_t default_rightclick_enable = 0;
inline constexpr int32_t default_rightclick_duration = 350;  // milliseconds
inline constexpr int32_t default_rightclick_range = 10;
inline constexpr int32_t default_direction = 0;
inline constexpr int32_t default_psmouse = 0;
inline constexpr int32_t default_xmin = 0;
inline constexpr int32_t default_xmax = 2047;
inline constexpr int32_t default_ymin = 0;
inline constexpr int32_t default_ymax = 2047;

// The daemon reads the file in pieces of at most config_line_size - 1
// characters, a line's line feed among them; a longer line comes in pieces,
// each matched as a line of its own.
inline constexpr int config_line_size = 1024;

// ---- the daemon's pointer and PID file -------------------------------------

inline constexpr const char* touch_device_name = "touchvane";
inline constexpr const char* pid_file_location = "/var/run/touchvane.pid";
