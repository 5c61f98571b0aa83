#include "fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_status.h"

void end_process(int status) { std::exit(status); }

// Under systemd the message stays as the service's status while the
// daemon is started again, so `systemctl status` says why.
void fatal(const char* what) {
  int error_number = errno;
  std::perror(what);
  tell_service(what, ": ", std::strerror(error_number));
  end_process(status_failure);
}
