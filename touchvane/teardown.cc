/*
 * Takes the daemon down in a fixed order, the PID file first: a failing destroy ends the process
 * and skips only the steps after it.
 */
#include "teardown.h"

#include <unistd.h>

#include <cstdio>

#include "fatal.h"
#include "pid_file.h"
#include "port.h"
#include "psmouse/psmouse.h"
#include "service_status.h"
#include "touch_device.h"

void tear_down(int status, pass_through mouse, const char* message) {
  if (message != nullptr) {
    std::fputs(message, stderr);
    tell_service(message);
  }
  remove_pid_file();
  destroy_touch_device();
  if (mouse == pass_through::release) psmouse_release();
  close(serial_fd);
  end_process(status);
}
