/*
 * Turns argv into a command_line and writes the -s and -u paths straight into the caller's config,
 * whose other fields it leaves alone. main fills config from the settings file first, so a path
 * given here wins over the file's. Scanning stops at the first usage error or refused path, and
 * what earlier options set stays set.
 */
#include "options.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// A cut path would name another device, so a path that does not fit its
// field is refused rather than truncated.
bool copy_path_option(char (&field)[1024], const char* argument, char option) {
  size_t length = std::strlen(argument);
  // The field needs room for the terminating zero: 1023 characters fit, 1024 are refused with the
  // field untouched.
  if (length >= sizeof field) {
    std::fprintf(stderr, "touchvane: the path given with -%c is longer than %zu characters\n",
                 option, sizeof field - 1);
    return false;
  }
  std::memcpy(field, argument, length + 1);
  return true;
}

}  // namespace

command_line parse_options(int argc, char** argv, config_data& config) {
  command_line result = {options_outcome::run, false, false};
  int option;
  while ((option = getopt(argc, argv, "chfs:u:?")) != -1) {
    switch (option) {
      case 'c':
        result.calibration_mode = true;
        break;
      case 'f':
        result.foreground = true;
        break;
      case 's':
        if (!copy_path_option(config.serial_device, optarg, 's'))
          result.outcome = options_outcome::refused;
        break;
      case 'u':
        if (!copy_path_option(config.uinput_device, optarg, 'u'))
          result.outcome = options_outcome::refused;
        break;
      // -h and -? share this with the '?' getopt returns for an unknown option or a missing
      // argument.
      default:
        result.outcome = options_outcome::usage;
        return result;
    }
    // The break above leaves only the switch; without this return a later -h would turn refused
    // into usage.
    if (result.outcome == options_outcome::refused) return result;
  }
  return result;
}

void print_usage() {
  std::printf("touchvane v%s\n", touchvane_version);
  std::printf("Usage: touchvane [options]\n");
  std::printf("\t-c                   : calibration mode\n");
  std::printf("\t-f                   : run in foreground (do not daemonize)\n");
  std::printf("\t-s <serial-device>   : default=/dev/serio_raw0\n");
  std::printf("\t-u <uinput-device>   : default=/dev/uinput\n");
}
