#include "server_wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr gint64 s = G_TIME_SPAN_SECOND;

TEST(StallWait, CountsWallClockTimeFromTheFirstWaitWithoutData) {
  // (stalled since, now, the library's wait) -> the wait allowed; 0 ends.
  struct row {
    gint64 since, now, most, wait;
  } rows[] = {
      {0, 100 * s, s / 10, s / 10},  // no stall yet: the library's wait
      {100 * s, 100 * s, s / 10, s / 10}, {100 * s, 159 * s, s / 10, s / 10},  // 59 s into a stall
      {100 * s, 160 * s - 5, s / 10, 5},  // the last microseconds of it
      {100 * s, 160 * s, s / 10, 0},      // a minute: ends
      {100 * s, 500 * s, s / 10, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(stall_wait_us(r.since, r.now, r.most), r.wait) << r.since << " " << r.now;
}

// A connected pair of TCP sockets on the loopback interface, as the server
// and the viewer have them.
struct tcp_pair {
  int sender = -1, receiver = -1;
  tcp_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    sockaddr *a = reinterpret_cast<sockaddr *>(&address);
    if (bind(listener, a, length) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, a, &length) == 0) {
      sender = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(sender, a, length) == 0) receiver = accept(listener, nullptr, nullptr);
    }
    close(listener);
  }
  ~tcp_pair() {
    close(sender);
    close(receiver);
  }
};

int low_water_mark(int sock) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  getsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, &length);
  return bytes;
}

TEST(GatherServerBytes, AFewBytesEndTheWaitAndTheMainLoopStillSeesTheSmallest) {
  tcp_pair pair;
  ASSERT_GE(pair.receiver, 0);
  // Nothing comes: the caller goes on to service the window.
  EXPECT_FALSE(gather_server_bytes(pair.receiver, -1, gather_us));
  EXPECT_EQ(low_water_mark(pair.receiver), 1);
  // The last bytes of a message, far fewer than gather_bytes: they are read.
  ASSERT_EQ(write(pair.sender, "tail", 4), 4);
  EXPECT_TRUE(gather_server_bytes(pair.receiver, -1, gather_us));
  EXPECT_EQ(low_water_mark(pair.receiver), 1);
}

}  // namespace
