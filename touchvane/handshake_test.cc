#include "handshake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "line.h"
#include "packet_loop.h"
#include "port.h"
#include "psmouse/mouse_device.h"
#include "psmouse/record.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::vector<unsigned char> one_pass = {0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4};

// The panel's side of a socket pair that serial_fd is set to: answers each
// byte received with the next scripted answer (0xFA once the script is
// used up), the first one with first_reply when that is given, and records
// what came and when.
struct scripted_panel {
  int fd;
  std::vector<unsigned char> answers;
  std::vector<unsigned char> first_reply;
  std::vector<unsigned char> received;
  std::vector<clock_type::time_point> arrivals;
  std::vector<clock_type::time_point> answered;  // stamped before the write
  std::thread thread;
};

void answer_until_closed(scripted_panel& panel) {
  unsigned char byte;
  while (read(panel.fd, &byte, 1) == 1) {
    panel.arrivals.push_back(clock_type::now());
    panel.received.push_back(byte);
    size_t index = panel.received.size() - 1;
    std::vector<unsigned char> answer = {index < panel.answers.size() ? panel.answers[index]
                                                                      : (unsigned char)0xFA};
    if (index == 0 && !panel.first_reply.empty()) answer = panel.first_reply;
    panel.answered.push_back(clock_type::now());
    if (write(panel.fd, answer.data(), answer.size()) != ssize_t(answer.size())) break;
  }
}

class Handshake : public testing::Test {
 protected:
  void start_panel(std::vector<unsigned char> answers,
                   std::vector<unsigned char> first_reply = {}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    saved_serial_fd = serial_fd;
    serial_fd = ends[0];
    panel.fd = ends[1];
    panel.answers = std::move(answers);
    panel.first_reply = std::move(first_reply);
    started = clock_type::now();
    panel.thread = std::thread(answer_until_closed, std::ref(panel));
  }
  void TearDown() override {
    if (panel.thread.joinable()) {
      shutdown(serial_fd, SHUT_RDWR);
      panel.thread.join();
      close(serial_fd);
      close(panel.fd);
    }
    serial_fd = saved_serial_fd;
  }
  // Waits for the panel to have taken everything sent so far.
  void finish() {
    shutdown(serial_fd, SHUT_WR);
    panel.thread.join();
    close(serial_fd);
    close(panel.fd);
  }

  scripted_panel panel = {};
  clock_type::time_point started;
  int saved_serial_fd = -1;
};

std::vector<unsigned char> passes(int count) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), one_pass.begin(), one_pass.end());
  return bytes;
}

TEST_F(Handshake, AcknowledgedPassSendsTheSequenceWithAPauseBeforeEachByte) {
  start_panel({});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(init_panel());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  finish();
  EXPECT_EQ(panel.received, one_pass);
  // Each byte comes at least 10 ms after the previous answer was ready, the
  // first at least 10 ms after the pass began.
  EXPECT_GE(panel.arrivals[0] - started, std::chrono::milliseconds(10));
  for (size_t i = 1; i < panel.arrivals.size(); ++i) {
    EXPECT_GE(panel.arrivals[i] - panel.answered[i - 1], std::chrono::milliseconds(10)) << i;
  }
}

TEST_F(Handshake, WrongAnswerIsReportedAndThePassGoesOn) {
  start_panel({0xFA, 0xFA, 0x0B, 0xFA, 0xFA, 0xFA, 0xFA, 0xFE});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(init_panel());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "panel initialization failed: 0x0B != 0xFA\n"
            "panel initialization failed: 0xFE != 0xFA\n");
  finish();
  EXPECT_EQ(panel.received, one_pass);
}

TEST_F(Handshake, ReinitRepeatsWholePassesUntilOneIsClean) {
  std::vector<unsigned char> answers(8 * 3, 0xFA);
  answers[0] = 0x81;      // a touch packet's first byte where an answer belongs
  answers[8 + 7] = 0x00;  // the last byte of the second pass
  answers[16 + 3] = 0xAA;
  start_panel(answers);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(on_reinit(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "panel initialization failed: 0x81 != 0xFA\n"
            "panel initialization failed: 0x00 != 0xFA\n"
            "panel initialization failed: 0xAA != 0xFA\n");
  finish();
  EXPECT_EQ(panel.received, passes(4));
}

// "81 01 02" as bytes.
std::vector<unsigned char> hex_bytes(const char* text) {
  std::vector<unsigned char> bytes;
  for (char* end; *text != '\0'; text = end)
    bytes.push_back((unsigned char)std::strtoul(text, &end, 16));
  return bytes;
}

std::string progress_line(const calibration_extremes& e) {
  char line[128];
  std::snprintf(line, sizeof line, "     xmin=%d  xmax=%d  ymin=%d  ymax=%d          \r", e.xmin,
                e.xmax, e.ymin, e.ymax);
  return line;
}

// What the loop prints in calibration mode for these touch packets.
std::string calibration_lines(const char* packets) {
  std::vector<unsigned char> bytes = hex_bytes(packets);
  calibration_extremes extremes = initial_extremes;
  std::string lines;
  for (size_t i = 0; i + 5 <= bytes.size(); i += 5) {
    touch_packet packet = {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3], bytes[i + 4]};
    track_extremes(extremes, packet_position(packet, 0));
    lines += progress_line(extremes);
  }
  return lines;
}

// The output without the lines that count dropped touch packets, and how
// many of those there were.
std::pair<std::string, int> without_drops(const std::string& output) {
  std::string kept;
  int drops = 0;
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    end = end == std::string::npos ? output.size() : end + 1;
    std::string line = output.substr(from, end - from);
    if (line.rfind("ERROR: damaged packet dropped", 0) == 0)
      ++drops;
    else
      kept += line;
    from = end;
  }
  return {kept, drops};
}

// Mouse packets the relative device got, and the bytes its decoder holds.
std::string mouse_outcome(int events_fd) {
  input_event events[64];
  ssize_t count = read(events_fd, events, sizeof events);
  int frames = count > 0 ? int(count / ssize_t(sizeof(input_event)) / 6) : 0;
  std::string text = "frames " + std::to_string(frames) + ", holds";
  for (int i = 0; i < psmouse_record.packet_fill; ++i) {
    char item[4];
    std::snprintf(item, sizeof item, " %02X", psmouse_record.packet_buf[i]);
    text += item;
  }
  return text;
}

// What a panel that is reporting puts around its answers: bytes already
// waiting when the pass begins, or coming before the answer to 0xF5.  None
// of it is an answer; the loop's framing gets it at once (calibration mode
// shows each touch packet it decodes), and a touch packet that an answer
// cuts short is dropped, also the one that the loop was in the middle of.
// With a mouse, its bytes reach its decoder; a byte 0x80 or 0x81 in its
// live packet is held by the loop until a pause (the loop's wait) tells.
TEST_F(Handshake, ReportsAroundTheAnswersGoToTheLoop) {
  struct stream_case {
    const char* what;
    const char* loop_read;    // the loop's packet, begun before the pass
    const char* waiting;      // on the line before the pass
    const char* first_reply;  // what follows 0xF5
    bool mouse;               // a reporting mouse shares the port
    const char* packets;      // the touch packets the loop decodes
    const char* loop_output;  // other lines the loop prints
    int dropped;              // touch packets cut short and dropped
    const char* mouse_got;    // mouse_outcome
    const char* warnings;     // the mouse decoder's, on standard error
    int mismatch;             // the wrong answer, or -1
  };
  const char* lost_two = "psmouse: (warning) (null) lost synchronization, throwing 2 bytes away.\n";
  // clang-format off
  const stream_case cases[] = {
      {"a packet waiting", "", "81 01 02 03 04", "FA", false, "81 01 02 03 04", "", 0, "", "", -1},
      {"a packet before the answer", "", "", "81 01 02 03 04 FA", false, "81 01 02 03 04", "", 0, "", "", -1},
      {"a packet across the write", "", "80 01", "02 03 04 FA", false, "80 01 02 03 04", "", 0, "", "", -1},
      {"the loop's packet completed", "81 01", "", "03 04 05 FA", false, "81 01 03 04 05", "", 0, "", "", -1},
      {"the loop's packet cut", "81 01", "", "03 FA", false, "", "", 1, "", "", -1},
      {"a packet cut", "", "12", "81 01 FA", false, "", "ERROR: click=12\n", 1, "", "", -1},
      {"the loop's packet cut, a wrong answer", "81 01", "", "00", false, "", "", 1, "", "", 0x00},
      {"a packet cut, a wrong answer", "", "", "81 01 00", false, "", "", 1, "", "", 0x00},
      {"a stray byte for an answer", "", "", "08", false, "", "", 0, "", "", 0x08},
      {"mouse bytes, then the answer", "", "", "08 01 FA 00 FA", true, "", "", 0, "frames 1, holds", "", -1},
      {"a mouse packet cut by the answer", "", "", "08 01 FA", true, "", "", 0, "frames 1, holds", "", 0x00},
      {"a refusal with a mouse", "", "", "FE", true, "", "", 0, "frames 0, holds", "", 0xFE},
      {"a mouse byte alone", "", "", "08", true, "", "", 0, "frames 0, holds", "", 0x08},
      {"the loop's packet cut, a wrong answer, a mouse", "81 01", "", "00", true, "", "", 1, "frames 0, holds", "", 0x00},
      {"a fast move waiting", "", "18 81 05", "FA", true, "", "", 0, "frames 1, holds", "", -1},
      {"a fast move before the answer", "", "", "18 81 05 FA", true, "", "", 0, "frames 1, holds", "", -1},
      {"a broken move, then a packet", "", "08 01", "81 01 02 03 04 FA", true, "81 01 02 03 04", "", 0, "frames 0, holds", lost_two, -1},
      {"a fast move read ahead", "", "", "28 01 81 FA", true, "", "", 0, "frames 1, holds", "", -1},
      {"a move, then a packet", "", "", "08 01 01 81 01 02 03 04 FA", true, "81 01 02 03 04", "", 0, "frames 1, holds", "", -1},
  };
  // clang-format on
  const psmouse_data saved_record = psmouse_record;
  const int saved_mouse_fd = mouse_pointer.fd;
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  fcntl(events[0], F_SETFL, O_NONBLOCK);
  mouse_pointer.fd = events[1];
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    config_data config = default_config;
    config.psmouse = c.mouse;
    start_reading(config, true, true);
    clear_line();
    psmouse_record = {};
    psmouse_record.state = c.mouse ? mouse_state::reporting : mouse_state::setting_up;
    testing::internal::CaptureStdout();
    for (unsigned char byte : hex_bytes(c.loop_read)) take_port_byte({byte, monotonic_us()});
    start_panel({}, hex_bytes(c.first_reply));
    std::vector<unsigned char> waiting = hex_bytes(c.waiting);
    ASSERT_EQ(write(panel.fd, waiting.data(), waiting.size()), ssize_t(waiting.size()));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(on_reinit(0));
    take_port_pause();  // the loop's next wait, with nothing more on the line
    std::string errors = testing::internal::GetCapturedStderr();
    std::string output = testing::internal::GetCapturedStdout();
    finish();
    std::string expected_errors = c.warnings;
    if (c.mismatch >= 0) {
      char line[64];
      std::snprintf(line, sizeof line, "panel initialization failed: 0x%02X != 0xFA\n", c.mismatch);
      expected_errors = line + expected_errors;
    }
    EXPECT_EQ(errors, expected_errors);
    EXPECT_EQ(panel.received, passes(c.mismatch < 0 ? 1 : 2));
    auto [lines, drops] = without_drops(output);
    EXPECT_EQ(lines, c.loop_output + calibration_lines(c.packets));
    EXPECT_EQ(drops, c.dropped);
    EXPECT_EQ(touch_data_to_come(), 0);
    if (c.mouse) {
      EXPECT_EQ(mouse_outcome(events[0]), c.mouse_got);
    }
    panel = {};
  }
  close(events[0]);
  close(events[1]);
  mouse_pointer.fd = saved_mouse_fd;
  psmouse_record = saved_record;
  start_reading(default_config, false, false);
}

// A read that fails, or finds the line hung up, ends the process: there is
// no answer to wait for.  serial_fd is set inside the child.
void handshake_on(int fd) {
  serial_fd = fd;
  init_panel();
  _exit(0);
}

TEST(HandshakeDeath, UnreadablePortEndsTheProcessWithStatus1) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  shutdown(ends[1], SHUT_WR);  // the panel's side says end of file
  EXPECT_EXIT(handshake_on(ends[0]), testing::ExitedWithCode(1),
              "^error reading from serial port: end of file\n$");
  int write_only = open("/dev/null", O_WRONLY);
  EXPECT_EXIT(handshake_on(write_only), testing::ExitedWithCode(1),
              "^error reading from serial port: Bad file descriptor\n$");
  close(write_only);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
