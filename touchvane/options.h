// The command line: -c, -f, -s path, -u path, and the usage text.
#pragma once

#include "config.h"

inline constexpr const char* touchvane_version = "0.4";

enum class options_outcome {
  run,
  usage,    // -h, an unknown option, or -s / -u without its argument
  refused,  // a path too long for its field; the message is printed
};

struct command_line {
  options_outcome outcome;
  bool foreground;        // -f
  bool calibration_mode;  // -c
};

// Parses argv with getopt; -s and -u overwrite the paths in config, the
// last one counting.
command_line parse_options(int argc, char** argv, config_data& config);

void print_usage();
