/*
 * Runs the exit steps in a fixed order behind a full signal block.
 */
#include "teardown.h"

#include <unistd.h>

#include <csignal>

#include "fatal.h"
#include "pid_file.h"
#include "port.h"
#include "psmouse/psmouse.h"
#include "safe_message.h"
#include "touch_device.h"

void tear_down(int status, pass_through mouse, const char* message) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  if (message != nullptr) print_safely(message);
  // Goes before the destroy, whose failure would end the process with the file still there.
  remove_pid_file();
  destroy_touch_device();
  if (mouse == pass_through::release) psmouse_release();
  close(serial_fd);
  end_process_safely(status);
}
