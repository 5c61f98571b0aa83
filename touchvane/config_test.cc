/*
 * Runs both configuration readers on real files and compares what they return with the defaults.
 * Each fixture test gets its own temporary directory, writes a file there, reads it back through
 * the public functions and leaves nothing behind. The tables change one setting per row, so a row
 * also shows that the other settings kept their defaults.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Binary mode keeps every byte for the comparisons. A file that can't be opened gives an empty
// string, not an error.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The directory exists when a test begins but the file doesn't, so a test that writes nothing
// meets the missing-file case.
struct ConfigFile : testing::Test {
  std::string dir;
  std::string path;

  void SetUp() override {
    // An array, as mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/touchvane-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/touchvane.conf";
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on file before a reader opens it.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents() { return file_text(path); }
};

// The paths are compared as strings, so bytes after the terminator don't count.
bool same_config(const config_data& a, const config_data& b) {
  return std::strcmp(a.serial_device, b.serial_device) == 0 &&
         std::strcmp(a.uinput_device, b.uinput_device) == 0 &&
         a.rightclick_enable == b.rightclick_enable &&
         a.rightclick_duration == b.rightclick_duration &&
         a.rightclick_range == b.rightclick_range && a.direction == b.direction &&
         a.psmouse == b.psmouse;
}

TEST_F(ConfigFile, MissingFileIsCreatedWithDefaultsByteForByte) {
  const std::string expected = file_text(TOUCHVANE_DEFAULT_CONFIG);
  // Stops here if the defaults file could not be read, when expected would be empty.
  ASSERT_EQ(expected.size(), 622u);

  config_data config = read_config_file(path.c_str());
  EXPECT_EQ(contents(), expected);
  EXPECT_TRUE(same_config(config, default_config));

  // Removed again so that the calibration reader has to create the file itself.
  unlink(path.c_str());
  calibration_data calibration = read_calibration_file(path.c_str());
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(calibration.xmin, 0);
  EXPECT_EQ(calibration.xmax, 2047);
  EXPECT_EQ(calibration.ymin, 0);
  EXPECT_EQ(calibration.ymax, 2047);
}

TEST_F(ConfigFile, ExistingFileIsReadNotRewritten) {
  write("direction=5\n");
  EXPECT_EQ(read_config_file(path.c_str()).direction, 5);
  EXPECT_EQ(contents(), "direction=5\n");
}

TEST_F(ConfigFile, FileThatCannotBeCreatedEndsTheProcess) {
  std::string missing = dir + "/no/such/dir/touchvane.conf";
  // An explicit matcher asks for the exact message; a plain string would be taken as a regular
  // expression, in which the dots of the path match any character.
  const testing::Matcher<const std::string&> message =
      "Failed to create default config file: " + missing + "\n";
  EXPECT_EXIT(read_config_file(missing.c_str()), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(read_calibration_file(missing.c_str()), testing::ExitedWithCode(1), message);
}

struct int_case {
  const char* text;
  // The one setting the row changes, as a pointer to member, so one loop serves them all.
  int32_t config_data::*field;
  int32_t expected;
};

TEST_F(ConfigFile, IntegerSettingsFollowAtoiAndClampTo32Bits) {
  const int_case cases[] = {
      {"direction=3\n", &config_data::direction, 3},
      {"rightclick_duration=12abc\n", &config_data::rightclick_duration, 12},
      {"rightclick_enable=yes\n", &config_data::rightclick_enable, 0},
      {"rightclick_range=-7\n", &config_data::rightclick_range, -7},
      {"direction= \t+42\n", &config_data::direction, 42},
      {"direction=- 4\n", &config_data::direction, 0},
      {"direction=\n", &config_data::direction, 0},
      {"psmouse=3\npsmouse=5\n", &config_data::psmouse, 5},
      {"direction=2147483647\n", &config_data::direction, INT_MAX},
      {"direction=-2147483648\n", &config_data::direction, INT_MIN},
      {"direction=2147483648\n", &config_data::direction, INT_MAX},
      {"direction=-99999999999999999999\n", &config_data::direction, INT_MIN},
      {"rightclick_duration=0000000000000000000000000000000000000400\n",
       &config_data::rightclick_duration, 400},
      {"direction=7", &config_data::direction, 7},
      // Not settings: blanks around the key, capitals, a missing "=".
      {"direction =4\n", &config_data::direction, 0},
      {" direction=4\n", &config_data::direction, 0},
      {"DIRECTION=4\n", &config_data::direction, 0},
      {"direction 4\n", &config_data::direction, 0},
      {"#direction=4\n", &config_data::direction, 0},
      {"rightclick_duration\n", &config_data::rightclick_duration, 350},
  };
  for (const int_case& c : cases) {
    write(c.text);
    config_data config = read_config_file(path.c_str());
    config_data expected = default_config;
    // For a line that is no setting, the expected value is the field's default: 0 for direction,
    // 350 for rightclick_duration.
    expected.*c.field = c.expected;
    EXPECT_TRUE(same_config(config, expected)) << c.text;
  }
}

struct path_case {
  std::string text;
  std::string serial_device;
};

// Only a line feed, with one carriage return right before it, counts as the line end: "\r\r\n"
// leaves one "\r" in the value, and a "\r" at the end of the file stays.
TEST_F(ConfigFile, PathSettingsKeepEverythingButTheLineEnd) {
  // A read takes 1023 characters and "serial_device=" is 14 of them, which leaves 1009. In the
  // last row "tail" falls into the next piece, where it is no key.
  const std::string long_path = "/" + std::string(1008, 'p');  // 1009: the most a line holds
  const path_case cases[] = {
      {"serial_device=/dev/ttyS1\n", "/dev/ttyS1"},
      {"serial_device=/dev/ttyS1", "/dev/ttyS1"},
      {"serial_device=/dev/ttyS1\r\n", "/dev/ttyS1"},
      {"serial_device=/dev/ttyS1\r", "/dev/ttyS1\r"},
      {"serial_device=/dev/a\rb\r\r\n", "/dev/a\rb\r"},
      {"serial_device= \"/dev/x y\" \n", " \"/dev/x y\" "},
      {"serial_device=\n", ""},
      {"serial_device=/a\nserial_device=/b\n", "/b"},
      {"serial_device=" + long_path + "\n", long_path},
      {"serial_device=" + long_path + "tail\n", long_path},
  };
  for (const path_case& c : cases) {
    write(c.text);
    config_data config = read_config_file(path.c_str());
    EXPECT_EQ(config.serial_device, c.serial_device) << c.text;
    EXPECT_STREQ(config.uinput_device, "/dev/uinput") << c.text;
  }
}

TEST_F(ConfigFile, LongLinesAreReadInPiecesThatCanHoldAKey) {
  // 1023 characters fill one read; the rest of the line starts a piece.
  write("#" + std::string(1022, 'x') + "direction=3\n" + "#" + std::string(1021, 'x') +
        "psmouse=1\n" + "ymin=" + std::string(1018, '9') + "xmax=5\n");
  config_data config = read_config_file(path.c_str());
  EXPECT_EQ(config.direction, 3);
  // The second filler is 1022 long, so its read also takes the "p"; the next piece starts with
  // "smouse=1", which is no key.
  EXPECT_EQ(config.psmouse, 0);
  calibration_data calibration = read_calibration_file(path.c_str());
  // "ymin=" and 1018 nines are exactly 1023 characters: the number saturates and "xmax=5" starts
  // the next piece.
  EXPECT_EQ(calibration.ymin, INT_MAX);
  EXPECT_EQ(calibration.xmax, 5);
}

TEST_F(ConfigFile, EachReaderTakesOnlyItsOwnKeys) {
  write(
      "xmin=10\nxmax=1900\nymin=20\nymax=2000\ndirection=4\nuinput_device=/dev/u\n"
      "xmin =1\nXMAX=1\n ymin=1\n");
  // The misspelt calibration lines come last in the file, so they would replace the earlier values
  // if they were accepted.
  config_data config = read_config_file(path.c_str());
  config_data expected = default_config;
  expected.direction = 4;
  std::strcpy(expected.uinput_device, "/dev/u");
  EXPECT_TRUE(same_config(config, expected));

  calibration_data calibration = read_calibration_file(path.c_str());
  EXPECT_EQ(calibration.xmin, 10);
  EXPECT_EQ(calibration.xmax, 1900);
  EXPECT_EQ(calibration.ymin, 20);
  EXPECT_EQ(calibration.ymax, 2000);

  write("direction=4\nserial_device=/dev/s\nymax=-3\n");
  calibration = read_calibration_file(path.c_str());
  EXPECT_EQ(calibration.xmin, 0);
  EXPECT_EQ(calibration.xmax, 2047);
  EXPECT_EQ(calibration.ymin, 0);
  // The reader takes -3 although it lies below ymin; it doesn't check the order of the edges.
  EXPECT_EQ(calibration.ymax, -3);
}

// A directory and a device node count as existing too, not only regular files.
TEST(FileExists, TellsWhetherStatSucceeds) {
  EXPECT_TRUE(file_exists("/"));
  EXPECT_TRUE(file_exists("/dev/null"));
  EXPECT_FALSE(file_exists("/no/such/touchvane/path"));
  EXPECT_FALSE(file_exists(""));
}

}  // namespace
