// The command-line settings (see the comment at the top of
// rfb_test_server.cc), set once at start-up.
#pragma once

#include <string>

struct options {
  int width = 640;
  int height = 480;
  std::string password;  // non-empty: VNC authentication
  std::string fail_reason = "Authentication failed";
  std::string reject;  // non-empty: refuse with this reason
  std::string name = "rfb-test-server";
  int claim_width = 0;  // non-zero: ServerInit claims this size
  int claim_height = 0;
};

extern options opts;
