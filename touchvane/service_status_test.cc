#include "service_status.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// systemd's end of the socket, at a path of our own: no line feed at the
// end, and a backslash doubled, since systemd drops one.
TEST(ServiceStatus, TextReachesTheNotificationSocketAsSystemdReadsIt) {
  char directory[] = "/tmp/touchvane-notify-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string path = std::string(directory) + "/notify";
  int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  find_service_socket();
  tell_service("Waiting for serial_device=", "/dev/ttyS9\\x20", " to appear\n");
  char received[2048];
  ssize_t count = recv(listener, received, sizeof received, MSG_DONTWAIT);
  ASSERT_GT(count, 0);
  EXPECT_EQ(std::string(received, size_t(count)),
            "STATUS=Waiting for serial_device=/dev/ttyS9\\\\x20 to appear");

  close(listener);
  unlink(path.c_str());
  rmdir(directory);
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
