/*
 * Runs parse_options on whole argument lists, starting from default_config each time, and compares
 * the outcome, the flags, the two paths and, for overlong paths, the message on standard error.
 * The parse helper builds argv and resets getopt's global state, so the cases don't depend on each
 * other's order.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct parsed {
  command_line options;
  config_data config;
  std::string errors;
};

// getopt wants a program name in front, writable strings and a null at the end, which the count
// passed on leaves out. The pointers lead into the strings' own buffers, so arguments must stay
// unchanged once they are collected.
parsed parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "touchvane");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  parsed result;
  result.config = default_config;
  optind = 0;  // glibc: start a fresh scan
  // Silences getopt's own messages, so errors holds just what parse_options prints.
  opterr = 0;
  testing::internal::CaptureStderr();
  result.options = parse_options(int(argv.size()) - 1, argv.data(), result.config);
  result.errors = testing::internal::GetCapturedStderr();
  return result;
}

struct options_case {
  std::vector<std::string> arguments;
  options_outcome outcome;
  bool foreground, calibration_mode;
  const char* serial_device;
  const char* uinput_device;
};

TEST(ParseOptions, FlagsPathsAndUsage) {
  const options_outcome run = options_outcome::run, usage = options_outcome::usage;
  // The row with four paths has the last of each kind counting, whether attached to its option or
  // separate. The stray row relies on glibc's getopt looking past operands for further options. An
  // empty string after -s is still an argument and gives an empty path, while -s alone is a usage
  // error.
  const options_case cases[] = {
      {{}, run, false, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-f"}, run, true, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-c"}, run, false, true, "/dev/serio_raw0", "/dev/uinput"},
      {{"-cf"}, run, true, true, "/dev/serio_raw0", "/dev/uinput"},
      {{"-s", "/dev/a", "-u", "/dev/b", "-s/dev/c", "-u", "/dev/d"},
       run,
       false,
       false,
       "/dev/c",
       "/dev/d"},
      {{"stray", "-f", "words"}, run, true, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-s", ""}, run, false, false, "", "/dev/uinput"},
      {{"-h"}, usage, false, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-?"}, usage, false, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-x"}, usage, false, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-s"}, usage, false, false, "/dev/serio_raw0", "/dev/uinput"},
      {{"-f", "-u"}, usage, true, false, "/dev/serio_raw0", "/dev/uinput"},
  };
  for (const options_case& c : cases) {
    parsed p = parse(c.arguments);
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    EXPECT_EQ(p.options.outcome, c.outcome) << line;
    // main ends on a usage outcome before it uses flags or paths, so those columns are not
    // compared in such rows.
    if (c.outcome != options_outcome::run) continue;
    EXPECT_EQ(p.options.foreground, c.foreground) << line;
    EXPECT_EQ(p.options.calibration_mode, c.calibration_mode) << line;
    EXPECT_STREQ(p.config.serial_device, c.serial_device) << line;
    EXPECT_STREQ(p.config.uinput_device, c.uinput_device) << line;
  }
}

TEST(ParseOptions, PathsLongerThanTheFieldAreRefusedNotCut) {
  // One less than the field's 1024 bytes, which leaves room for the terminating zero.
  const std::string longest(1023, 'p');
  parsed fits = parse({"-s", longest, "-u", longest});
  EXPECT_EQ(fits.options.outcome, options_outcome::run);
  EXPECT_EQ(fits.config.serial_device, longest);
  EXPECT_EQ(fits.config.uinput_device, longest);
  EXPECT_EQ(fits.errors, "");

  // One character more is refused. The length is checked before the copy, so both paths keep their
  // defaults.
  for (const char* option : {"-s", "-u"}) {
    parsed refused = parse({option, longest + "q", "-f"});
    EXPECT_EQ(refused.options.outcome, options_outcome::refused) << option;
    EXPECT_EQ(refused.errors, std::string("touchvane: the path given with ") + option +
                                  " is longer than 1023 characters\n");
    EXPECT_STREQ(refused.config.serial_device, "/dev/serio_raw0");
    EXPECT_STREQ(refused.config.uinput_device, "/dev/uinput");
  }
}

}  // namespace
