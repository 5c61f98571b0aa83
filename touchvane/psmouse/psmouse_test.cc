/*
 * Checks the setting conversions and the commands sent while a mouse is set up. The fixture plays
 * the mouse over a socket pair: a test queues the answers first, runs the call in the same thread,
 * then reads back what was written. Warnings are captured from stderr, and results are read from
 * the shared record.
 */
#include "psmouse/psmouse.h"

#include <chrono>
#include <string>

#include "psmouse/test_port.h"

namespace {

using bytes = std::vector<unsigned char>;

TEST(MouseSettings, SampleRateAndResolutionCodes) {
  // Values on and just beside the steps: 199 must round down to 100, and 9 falls to 0.
  const std::pair<uint32_t, int> rates[] = {
      {250, 200}, {200, 200}, {199, 100}, {100, 100}, {99, 80}, {61, 60}, {10, 10}, {9, 0}, {0, 0}};
  for (auto [rate, expected] : rates) EXPECT_EQ(sample_rate_byte(rate), expected) << rate;
  const std::pair<int32_t, int> resolutions[] = {{0, 3},  {200, 3}, {199, 2}, {100, 2}, {99, 1},
                                                 {50, 1}, {49, 0},  {1, 0},   {-5, 0}};
  for (auto [resolution, expected] : resolutions)
    EXPECT_EQ(resolution_code(resolution), expected) << resolution;
}

struct identify_case {
  bytes answers;
  int result;
  std::string warnings;
};

TEST_F(MousePort, IdentifyAcceptsTheThreeMouseIds) {
  // The answers are, in order, the acknowledgement of 0xF2, the ID, and the answer to 0xF6. An
  // unknown ID or a refused 0xF2 must end the try before 0xF6 is sent.
  const identify_case cases[] = {
      {{0xFA, 0x00, 0xFA}, 1, ""},
      {{0xFA, 0x03, 0xFA}, 1, ""},
      {{0xFA, 0x04, 0xFA}, 1, ""},
      {{0xFA, 0x00, 0xFE}, 1, "psmouse: (warning) Failed to reset mouse\n"},
      {{0xFA, 0xFF}, -1, ""},
      {{0xFA, 0x08}, -1, ""},
      {{0xFE}, -1, ""},
  };
  for (const identify_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    // Clears the names left by the previous case, so a failed try can be seen to set none.
    std::memset(&psmouse_record, 0, sizeof psmouse_record);
    mouse_sends(c.answers);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psmouse_identify(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    bytes expected_sent = {0xF2};
    if (c.result == 1) expected_sent.push_back(0xF6);
    EXPECT_EQ(mouse_received(), expected_sent);
    if (c.result == 1) {
      EXPECT_STREQ(psmouse_record.vendor_name, "Generic");
      EXPECT_STREQ(psmouse_record.model_name, "Mouse");
      EXPECT_EQ(psmouse_record.protocol, 1);
    } else {
      EXPECT_EQ(psmouse_record.model_name, nullptr);
    }
  }
}

TEST_F(MousePort, ConfigureSendsEachByteAndWaitsForItsAnswer) {
  // Six answers: two each for sample rate and resolution (command and parameter), one each for
  // scaling and stream mode.
  mouse_sends(bytes(6, 0xFA));
  psmouse_configure();
  EXPECT_EQ(mouse_received(), (bytes{0xF3, 0x64, 0xE8, 0x03, 0xE6, 0xEA}));

  // A silent mouse: the refused command byte still lets the next one go, and
  // every byte waited for an answer.
  auto start = std::chrono::steady_clock::now();
  psmouse_configure();
  // Four command bytes each wait out a 10 ms budget, about 40 ms in all; their parameters are
  // never sent.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
  EXPECT_EQ(mouse_received(), (bytes{0xF3, 0xE8, 0xE6, 0xEA}));
}

TEST_F(MousePort, EnablingRefusedWarnsAndReportsAllTheSame) {
  mouse_sends({0xFE});
  testing::internal::CaptureStderr();
  psmouse_enable_reporting();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "psmouse: (warning) Failed to enable mouse\n");
  EXPECT_EQ(psmouse_record.state, mouse_state::reporting);
  EXPECT_EQ(mouse_received(), bytes{0xF4});
}

TEST_F(MousePort, StartWithoutAUinputDeviceEndsTheProcess) {
  close(mouse_pointer.fd);
  // Keeps teardown from closing a descriptor number that may have been reused.
  mouse_pointer.fd = -1;
  EXPECT_EXIT(psmouse_start(), testing::ExitedWithCode(1),
              testing::MatchesRegex("psmouse: ERROR: uinput_set_evbit: Bad file descriptor\n"));
}

}  // namespace
