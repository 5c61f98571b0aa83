/*
 * Checks what calibration mode prints at three levels: the extremes alone, bytes fed one by one
 * through take_port_byte, and packet_loop reading a descriptor. The first two capture standard
 * output in this process. The loop never returns, so it runs in death-test children, judged by
 * exit status and standard error.
 */
#include "packet_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "port.h"

namespace {

// Has to match print_extremes character for character, trailing blanks and carriage return
// included.
std::string progress_line(int xmin, int xmax, int ymin, int ymax) {
  char line[128];
  std::snprintf(line, sizeof line, "     xmin=%d  xmax=%d  ymin=%d  ymax=%d          \r", xmin,
                xmax, ymin, ymax);
  return line;
}

TEST(CalibrationExtremes, GrowWithEachPacketButZeroNeverLowersAMinimum) {
  struct packet_case {
    point position;
    std::string line;
  };
  // The cases share one set of extremes, so order matters. From 2048 and 0, {500, 700} sets all
  // four values; later -127 becomes ymin, since only exactly 0 is skipped.
  const packet_case cases[] = {
      {{500, 700}, progress_line(500, 500, 700, 700)},
      {{0, 0}, progress_line(500, 500, 700, 700)},
      {{300, 900}, progress_line(300, 500, 700, 900)},
      {{2175, -127}, progress_line(300, 2175, -127, 900)},
      {{400, 800}, progress_line(300, 2175, -127, 900)},
  };
  calibration_extremes extremes = initial_extremes;
  for (const packet_case& c : cases) {
    testing::internal::CaptureStdout();
    track_extremes(extremes, c.position);
    print_extremes(extremes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line)
        << c.position.x << ", " << c.position.y;
  }
}

// The loop routes what the framer can't use: a report line each, or the
// pass-through and no line.
TEST(TakePortByte, StrayBytesAreReportedOrGivenToTheMouse) {
  const std::vector<unsigned char> bytes = {0x12, 0x34, 0x81, 0x01, 0x02, 0x03, 0x04};
  config_data config = default_config;
  // Direction 5 takes X from the second reading and Y from the first: 3, 4 give 127 * 3 + 4 = 385,
  // and 1, 2 give 129.
  config.direction = 5;
  for (bool psmouse : {false, true}) {
    config.psmouse = psmouse;
    start_reading(config, true, true);
    int packets = 0;
    testing::internal::CaptureStdout();
    for (unsigned char byte : bytes) packets += take_port_byte({byte, 0});
    std::string reports = psmouse ? "" : "ERROR: click=12\nERROR: click=34\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              reports + progress_line(127 * 3 + 4, 127 * 3 + 4, 127 + 2, 127 + 2))
        << "psmouse " << psmouse;
    EXPECT_EQ(packets, 1) << "psmouse " << psmouse;
  }
}

// Runs the loop in calibration mode on a pipe holding bytes, with standard
// output joined to standard error so a death test sees both in order.
[[noreturn]] void run_loop_on(const std::vector<unsigned char>& bytes, bool psmouse) {
  int ends[2];
  if (pipe(ends) != 0) _exit(2);
  if (write(ends[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) _exit(2);
  // With the write end closed, the loop meets end of file after the last byte instead of waiting.
  close(ends[1]);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  serial_fd = ends[0];
  config_data config = default_config;
  config.psmouse = psmouse;
  config.direction = 5;
  // packet_loop replaces the settings only; framing state and extremes stay as they were before
  // the call.
  packet_loop(config, true, true);
}

// EXPECT_EXIT searches for a plain string as a regular expression; a matcher compares the whole
// output literally.
testing::Matcher<const std::string&> exactly(const std::string& text) { return text; }

TEST(PacketLoop, EndOfFileEndsTheLoopInsteadOfSpinning) {
  const std::vector<unsigned char> bytes = {0x12, 0x81, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EXIT(run_loop_on(bytes, false), testing::ExitedWithCode(1),
              exactly("ERROR: click=12\n" + progress_line(385, 385, 129, 129) +
                      "error reading from serial port: end of file\n"));
  EXPECT_EXIT(
      run_loop_on(bytes, true), testing::ExitedWithCode(1),
      exactly(progress_line(385, 385, 129, 129) + "error reading from serial port: end of file\n"));
  // Also in the middle of a packet.
  EXPECT_EXIT(run_loop_on({0x80, 0x01}, false), testing::ExitedWithCode(1),
              exactly("error reading from serial port: end of file\n"));
}

// No packet completes here, so the read error is the only text expected.
TEST(PacketLoop, FailedReadEndsTheLoop) {
  EXPECT_EXIT(
      {
        serial_fd = open("/", O_RDONLY);  // select sees it readable, read fails
        packet_loop(default_config, false, true);
      },
      testing::ExitedWithCode(1), exactly("error reading from serial port: Is a directory\n"));
}

}  // namespace
