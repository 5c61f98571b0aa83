#include "config.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "default_config_text.h"
#include "fatal.h"
#include "service_status.h"

namespace {

// One read of the file: at most 1023 characters, line feed included; a
// longer line comes in pieces that are each matched like a line.
constexpr int line_size = config_line_size;

// The member pointer names the array size, so only fields of exactly 1024 characters can be
// listed; copy_path relies on that.
struct path_key {
  std::string_view key;  // matched with its "="
  char (config_data::*field)[1024];
};

struct int_key {
  std::string_view key;
  int32_t config_data::*field;
};

struct calibration_key {
  std::string_view key;
  int32_t calibration_data::*field;
};

constexpr std::array<path_key, 2> path_keys = {{
    {serial_device_key, &config_data::serial_device},
    {uinput_device_key, &config_data::uinput_device},
}};

constexpr std::array<int_key, 5> int_keys = {{
    {rightclick_enable_key, &config_data::rightclick_enable},
    {rightclick_duration_key, &config_data::rightclick_duration},
    {rightclick_range_key, &config_data::rightclick_range},
    {direction_key, &config_data::direction},
    {psmouse_key, &config_data::psmouse},
}};

constexpr std::array<calibration_key, 4> calibration_keys = {{
    {xmin_key, &calibration_data::xmin},
    {xmax_key, &calibration_data::xmax},
    {ymin_key, &calibration_data::ymin},
    {ymax_key, &calibration_data::ymax},
}};

bool is_atoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches only at the very start of the line, so an indented key or one behind a # is passed over.
// A line shorter than the key is no problem, as strncmp stops at its terminator.
bool starts_with_key(const char* line, std::string_view key) {
  return std::strncmp(line, key.data(), key.size()) == 0;
}

// The value after the key, as the work buffer holds it: the rest of the
// piece, which is shorter than the buffer anyway.
void copy_value(char (&value)[line_size], const char* rest) {
  size_t length = std::strlen(rest);
  if (length > line_size - 1) length = line_size - 1;
  std::memcpy(value, rest, length);
  value[length] = '\0';
}

// The line feed ends the value, and so does a carriage return before it:
// a file written on another system ends its lines in both, and a path with
// a carriage return at its end names nothing.
void copy_path(char (&field)[1024], const char* rest) {
  char value[line_size];
  copy_value(value, rest);
  size_t length = std::strlen(value);
  if (length > 0 && value[length - 1] == '\n') {
    value[--length] = '\0';
    if (length > 0 && value[length - 1] == '\r') value[--length] = '\0';
  }
  std::memcpy(field, value, length + 1);
}

// A line that matches no key, such as a comment, a blank line or a calibration value, changes
// nothing.
void apply_config_line(config_data& config, const char* line) {
  for (const path_key& k : path_keys) {
    if (starts_with_key(line, k.key)) {
      copy_path(config.*k.field, line + k.key.size());
      return;
    }
  }
  for (const int_key& k : int_keys) {
    if (starts_with_key(line, k.key)) {
      config.*k.field = parse_config_int(line + k.key.size());
      return;
    }
  }
}

void apply_calibration_line(calibration_data& calibration, const char* line) {
  for (const calibration_key& k : calibration_keys) {
    if (starts_with_key(line, k.key)) {
      calibration.*k.field = parse_config_int(line + k.key.size());
      return;
    }
  }
}

// Creates the file with defaults when it is missing; every failure ends the
// process, so the caller always gets a stream.
FILE* open_config_file(const char* path) {
  if (!file_exists(path) && !write_default_config(path)) {
    std::fprintf(stderr, "Failed to create default config file: %s\n", path);
    tell_service("Failed to create default config file: ", path);
    end_process(status_failure);
  }
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "Could not open configuration file: %s\n", path);
    tell_service("Could not open configuration file: ", path);
    end_process(status_failure);
  }
  return file;
}

// Both readers go through the whole file, each picking its own keys.
template <typename Record>
Record read_config_lines(const char* path, Record record, void (*apply)(Record&, const char*)) {
  // Opening may first create the file, in which case the loop reads the defaults just written.
  FILE* file = open_config_file(path);
  char line[line_size];
  while (std::fgets(line, sizeof line, file) != nullptr) apply(record, line);
  std::fclose(file);
  return record;
}

}  // namespace

// Any failure of stat counts as missing, and a directory counts as existing.
bool file_exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool write_default_config(const char* path) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::fputs(default_config_text, file);
  std::fclose(file);
  return true;
}

config_data read_config_file(const char* path) {
  return read_config_lines(path, default_config, apply_config_line);
}

calibration_data read_calibration_file(const char* path) {
  return read_config_lines(path, default_calibration, apply_calibration_line);
}

config_data read_config() { return read_config_file(config_file_path); }

calibration_data read_calibration() { return read_calibration_file(config_file_path); }

// Reads like atoi but clamps to the int32_t range: "12ab" gives 12, text without leading digits
// gives 0, and 99999999999 gives INT32_MAX.
int32_t parse_config_int(const char* text) {
  while (is_atoi_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Stops growing once past the range, so the sum can't overflow.
  constexpr int64_t limit = int64_t(INT32_MAX) + 1;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Below the limit the magnitude is at most 2147483647, so one more digit makes at most
    // 21474836479, well inside 64 bits. Further digits are skipped, as the result is clamped
    // anyway.
    if (magnitude < limit) magnitude = magnitude * 10 + (*text - '0');
  }
  // The limit is 2147483648, so -2147483648 itself also takes the INT32_MIN branch, with the exact
  // value.
  if (negative) return magnitude >= limit ? INT32_MIN : int32_t(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : int32_t(magnitude);
}
