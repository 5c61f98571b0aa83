/*
 * Checks the escaped text against exact strings, and the axis check by what it prints and returns;
 * each table row is one independent call.
 */
#include "config_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConfigReport, InvisibleCharactersAreShownEscaped) {
  const struct {
    const char* value;
    const char* shown;
  } cases[] = {
      {"/dev/ttyS9", "/dev/ttyS9"},
      {"/dev/ttyS9 ", "/dev/ttyS9\\x20"},
      {" /dev/x y", "\\x20/dev/x y"},
      {"/dev/ttyS9\r", "/dev/ttyS9\\r"},
      {"a\tb\nc\\d", "a\\tb\\nc\\\\d"},
      {"\x01\x7F\xC3\xA9", "\\x01\\x7F\\xC3\\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(escaped(c.value).bytes, c.shown) << c.shown;
  // The longest value escapes whole.
  EXPECT_EQ(std::string(escaped(std::string(1023, '\x01').c_str()).bytes).size(), 4 * 1023u);
}

TEST(ConfigReport, EachAxisThatCannotMapIsNamed) {
  const struct {
    calibration_data calibration;
    bool maps;
    const char* said;
  } cases[] = {
      {{0, 2047, 0, 2047}, true, ""},
      {{2047, 0, 0, 2047}, false, "Calibration cannot map: xmin=2047 is not below xmax=0\n"},
      {{5, 5, 0, 2047}, false, "Calibration cannot map: xmin=5 is not below xmax=5\n"},
      {{0, 2047, -1, -2}, false, "Calibration cannot map: ymin=-1 is not below ymax=-2\n"},
      {{9, 1, 9, 9}, false,
       "Calibration cannot map: xmin=9 is not below xmax=1\n"
       "Calibration cannot map: ymin=9 is not below ymax=9\n"},
  };
  for (const auto& c : cases) {
    // Captured afresh for each row, so the output compared is this call's alone. The last row
    // needs both lines, x first, and fails if the check stops at the first bad axis.
    testing::internal::CaptureStdout();
    bool maps = calibration_maps(c.calibration);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    EXPECT_EQ(maps, c.maps) << c.said;
  }
}

}  // namespace
