#include "psmouse/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "psmouse/packets.h"
#include "psmouse/test_port.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<unsigned char>;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A plain string given to EXPECT_EXIT is a regular expression that may match anywhere; a Matcher
// built from a string demands that the whole of standard error be equal.
testing::Matcher<const std::string&> exactly(const std::string& text) { return text; }

struct command_case {
  const char* what;
  int word;
  bytes buffer_in;  // parameters, and the preset of the reply positions
  bytes answers;    // waiting on the port before the command starts
  int result;
  bytes sent;  // what the mouse received
  // Parameters come back unchanged, and reply positions that no byte reached keep their preset.
  bytes buffer_out;
};

TEST_F(MousePort, CommandWords) {
  const command_case cases[] = {
      {"command and parameter", 0x10F3, {0x64}, {0xFA, 0xFA}, 0, {0xF3, 0x64}, {0x64}},
      {"no command byte: parameters only",
       0x2000,
       {0x05, 0x06},
       {0xFA, 0xFA},
       0,
       {0x05, 0x06},
       {0x05, 0x06}},
      {"no command byte: replies only", 0x0200, {0, 0}, {0x11, 0x22}, 0, {}, {0x11, 0x22}},
      {"replies in the order they came",
       0x02E9,
       {0, 0},
       {0xFA, 0x11, 0x22},
       0,
       {0xE9},
       {0x11, 0x22}},
      {"refused command byte sends no parameter", 0x10F3, {0x64}, {0xFE, 0xFA}, -1, {0xF3}, {0x64}},
      {"refused parameter",
       0x20F3,
       {0x64, 0x65},
       {0xFA, 0xFE, 0xFA},
       -1,
       {0xF3, 0x64},
       {0x64, 0x65}},
      {"device ID complete with one byte",
       0x02F2,
       {0x77, 0x77},
       {0xFA, 0x03},
       0,
       {0xF2},
       {0x03, 0x77}},
      {"device ID sent instead of the acknowledgement",
       0x02F2,
       {0x77, 0x77},
       {0x00},
       0,
       {0xF2},
       {0x00, 0x77}},
      {"device ID with a second byte",
       0x02F2,
       {0x77, 0x77},
       {0xFA, 0xAB, 0x41},
       0,
       {0xF2},
       {0xAB, 0x41}},
      {"a reply missing keeps the preset",
       0x02E9,
       {0x77, 0x78},
       {0xFA, 0x11},
       -1,
       {0xE9},
       {0x11, 0x78}},
      {"more replies than the reply area holds",
       0x09E9,
       bytes(9, 0x77),
       {0xFA},
       -1,
       {},
       bytes(9, 0x77)},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(&psmouse_record, 0, sizeof psmouse_record);
    mouse_sends(c.answers);
    bytes buffer = c.buffer_in;
    EXPECT_EQ(phys_command(buffer.data(), c.word), c.result);
    EXPECT_EQ(mouse_received(), c.sent);
    EXPECT_EQ(buffer, c.buffer_out);
    EXPECT_EQ(psmouse_record.replies_pending, 0);
    // Drop what a refusal left unread, for the next case.
    unsigned char left_over;
    while (unread_by_daemon() > 0) ASSERT_EQ(read(serial_fd, &left_over, 1), 1);
    clear_line();
  }
}

TEST_F(MousePort, NullBufferForAWordWithoutParametersOrReplies) {
  mouse_sends({0xFA});
  // Both counts in 0x00E6 are zero, so no loop touches the buffer.
  EXPECT_EQ(phys_command(nullptr, 0x00E6), 0);
  EXPECT_EQ(mouse_received(), bytes{0xE6});
}

TEST_F(MousePort, UnansweredByteTimesOutAndTheLateByteIsItsAnswer) {
  auto start = clock_type::now();
  EXPECT_EQ(phys_command(nullptr, 0x00F6), -1);
  double waited = seconds_since(start);
  // The answer budget is 10 ms; the bounds leave room for timer rounding and a busy machine.
  EXPECT_GE(waited, 0.009);
  EXPECT_LT(waited, 0.5);
  // Only an incoming byte clears this flag; the time-out leaves it set.
  EXPECT_EQ(psmouse_record.awaiting_ack, 1);

  // Much later, through the packet loop: consumed, not the start of a packet.
  psmouse_record.state = mouse_state::reporting;
  // 0x08 is neither 0xFA nor 0xFE, so it counts as an acknowledgement, and with no reply pending
  // its value is dropped.
  psmouse_interrupt(0x08);
  EXPECT_EQ(psmouse_record.awaiting_ack, 0);
  EXPECT_EQ(psmouse_record.packet_fill, 0);
  EXPECT_EQ(psmouse_record.ack_result, 1);
}

TEST_F(MousePort, DeviceIdWaitsForASecondByteOnlyAfterAbOrAc) {
  for (unsigned char first : {0xAB, 0xAC}) {
    std::memset(&psmouse_record, 0, sizeof psmouse_record);
    mouse_sends({0xFA, first});
    unsigned char id[2] = {0x77, 0x77};
    auto start = clock_type::now();
    EXPECT_EQ(phys_command(id, 0x02F2), -1);
    // The missing second byte uses up the ordinary 500 ms reply budget.
    EXPECT_GE(seconds_since(start), 0.45);
    EXPECT_EQ(id[0], first);
    EXPECT_EQ(id[1], 0x77);
  }
  mouse_sends({0xFA, 0x04});
  unsigned char id[2] = {};
  auto start = clock_type::now();
  EXPECT_EQ(phys_command(id, 0x02F2), 0);
  // Well under 500 ms, which shows that 0x04 ended the command without waiting for a second byte.
  EXPECT_LT(seconds_since(start), 0.3);
  EXPECT_EQ(id[0], 0x04);
}

TEST_F(MousePort, ResetWaitsLongForTheFirstReplyAndBrieflyForTheSecond) {
  // The first reply comes after a second, well beyond any other command's
  // whole reply budget; the second never comes.
  mouse_sends({0xFA});
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    mouse_sends({0xAA});
  });
  unsigned char replies[2] = {0x77, 0x77};
  auto start = clock_type::now();
  EXPECT_EQ(phys_command(replies, 0x02FF), -1);
  double waited = seconds_since(start);
  late.join();
  EXPECT_EQ(replies[0], 0xAA);
  EXPECT_EQ(replies[1], 0x77);
  // One second for the first reply plus 100 ms for the second makes 1.1 s. Without the cut to 100
  // ms, the wait would run on to the full 4 s budget.
  EXPECT_GE(waited, 1.09);
  EXPECT_LT(waited, 1.9);
}

volatile sig_atomic_t signals_caught = 0;
// Written out because C++20 deprecates ++ on a volatile.
void count_signal(int) { signals_caught = signals_caught + 1; }

// A SIGUSR1 handler as the daemon installs it, restarting reads and writes.
struct usr1_handler {
  usr1_handler() {
    struct sigaction action = {};
    action.sa_handler = count_signal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &previous);
    signals_caught = 0;
  }
  // Puts the earlier handler back so that later tests don't inherit this one.
  ~usr1_handler() { sigaction(SIGUSR1, &previous, nullptr); }
  struct sigaction previous;
};

TEST_F(MousePort, AWaitInterruptedByASignalGoesOnForTheTimeLeft) {
  usr1_handler handler;
  // The signal is aimed at this thread; one sent to the whole process could be handled by the
  // sender and leave the wait undisturbed.
  pthread_t waiter = pthread_self();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiter, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mouse_sends({0xFA});
  });
  // Stands in for phys_write, so that the 0xFA is taken as an answer and shows up in ack_result.
  psmouse_record.awaiting_ack = 1;
  int budget = 2000000;
  EXPECT_EQ(phys_wait_for_input(&budget), 0);
  sender.join();
  EXPECT_EQ(signals_caught, 1);
  EXPECT_EQ(psmouse_record.ack_result, 1);
  EXPECT_GT(budget, 500000);
  // About 200 ms of the 2 s are used, leaving 1.8 s. Had the time before the signal been
  // forgotten, some 1.9 s would remain and fail this bound.
  EXPECT_LT(budget, 1810000);

  // Without a byte the wait ends when the budget does, not a budget later.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pthread_kill(waiter, SIGUSR1);
  });
  budget = 500000;
  auto start = clock_type::now();
  EXPECT_EQ(phys_wait_for_input(&budget), -1);
  double waited = seconds_since(start);
  interrupter.join();
  EXPECT_EQ(signals_caught, 2);
  EXPECT_EQ(budget, 0);
  EXPECT_GE(waited, 0.49);
  // A full new budget after the signal at 300 ms would end the wait at 800 ms, beyond this limit.
  EXPECT_LT(waited, 0.75);
}

TEST_F(MousePort, PortFailuresEndTheProcess) {
  psmouse_record.replies_pending = 1;
  int budget = 10000;
  // With the other end closed, read() returns 0: end of file, which has its own message without an
  // errno text.
  close(mouse_end);
  // The call runs in a child, so budget is still 10000 for the checks that follow.
  EXPECT_EXIT(phys_wait_for_input(&budget), testing::ExitedWithCode(1),
              exactly("psmouse: ERROR cannot read"));
  int port = serial_fd;
  serial_fd = open("/", O_RDONLY);  // readable, but read() fails
  EXPECT_EXIT(phys_wait_for_input(&budget), testing::ExitedWithCode(1),
              exactly("psmouse: ERROR: phys_wait_for_input: Is a directory\n"));
  close(serial_fd);
  EXPECT_EXIT(phys_wait_for_input(&budget), testing::ExitedWithCode(1),
              exactly("psmouse: ERROR: phys_wait_for_input: Bad file descriptor\n"));
  // Opened for reading only, so write() fails with EBADF.
  serial_fd = open("/dev/null", O_RDONLY);
  EXPECT_EXIT(phys_write(0xF4), testing::ExitedWithCode(1),
              exactly("psmouse: ERROR: phys_write: Bad file descriptor\n"));
  close(serial_fd);
  serial_fd = port;
  // Already closed above; TearDown must not close a number that may since belong to something
  // else.
  mouse_end = -1;
}

// TCP's urgent data makes a socket exceptional as well as readable.
TEST_F(MousePort, APortBothReadableAndExceptionalEndsTheProcess) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The port was left at 0 for the kernel to choose; this fetches the number that connect needs.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int sender = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int receiver = accept(listener, nullptr, nullptr);
  ASSERT_GE(receiver, 0);
  // The ordinary byte makes the socket readable and the urgent one makes it exceptional, so the
  // wait counts 2.
  ASSERT_EQ(send(sender, "n", 1, 0), 1);
  ASSERT_EQ(send(sender, "u", 1, MSG_OOB), 1);
  // Gives both bytes time to arrive; with just one condition present the count would be 1 and the
  // call would not exit here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int port = serial_fd;
  serial_fd = receiver;
  int budget = 100000;
  EXPECT_EXIT(phys_wait_for_input(&budget), testing::ExitedWithCode(1),
              exactly("psmouse: ERROR cannot select"));
  // TearDown closes serial_fd, which has to be the fixture's socket again.
  serial_fd = port;
  close(receiver);
  close(sender);
  close(listener);
}

}  // namespace
