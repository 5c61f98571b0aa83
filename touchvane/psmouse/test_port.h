// For the pass-through's unit tests: serial_fd on one end of a socket pair
// whose other end plays the mouse, and mouse_pointer.fd on a pipe that
// collects the events.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "line.h"
#include "port.h"
#include "psmouse/mouse_device.h"
#include "psmouse/record.h"

struct recorded_event {
  int type, code, value;
  bool operator==(const recorded_event&) const = default;
};

inline void PrintTo(const recorded_event& e, std::ostream* out) {
  *out << "{" << e.type << ", 0x" << std::hex << e.code << std::dec << ", " << e.value << "}";
}

class MousePort : public testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    serial_fd = ends[0];
    mouse_end = ends[1];
    fcntl(mouse_end, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(pipe(ends), 0);
    events_end = ends[0];
    mouse_pointer.fd = ends[1];
    fcntl(events_end, F_SETFL, O_NONBLOCK);
    std::memset(&psmouse_record, 0, sizeof psmouse_record);
    clear_line();
  }
  void TearDown() override {
    close(serial_fd);
    close(mouse_end);
    close(events_end);
    close(mouse_pointer.fd);
    serial_fd = mouse_pointer.fd = -1;
    psmouse_record.state = mouse_state::stopped;
  }

  // Bytes the mouse sends; the transport finds them waiting.
  void mouse_sends(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(write(mouse_end, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the daemon wrote to the mouse since the last call.
  std::vector<unsigned char> mouse_received() {
    std::vector<unsigned char> bytes;
    unsigned char buffer[256];
    ssize_t count;
    while ((count = read(mouse_end, buffer, sizeof buffer)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + count);
    return bytes;
  }
  // Bytes still waiting on the daemon's side.
  int unread_by_daemon() {
    int unread = 0;
    ioctl(serial_fd, FIONREAD, &unread);
    return unread;
  }
  std::vector<recorded_event> events() {
    std::vector<recorded_event> result;
    input_event e;
    while (read(events_end, &e, sizeof e) == ssize_t(sizeof e)) {
      EXPECT_EQ(e.time.tv_sec, 0);
      EXPECT_EQ(e.time.tv_usec, 0);
      result.push_back({e.type, e.code, e.value});
    }
    return result;
  }

  int mouse_end = -1;
  int events_end = -1;
};
