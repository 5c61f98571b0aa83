/*
 * Both exits write to standard error first and leave ending the process to fatal.h.
 */
#include "psmouse/failure.h"

#include <cerrno>
#include <cstdio>

#include "fatal.h"

void psmouse_fail(const char* operation) {
  // fputs may change errno.
  int error_number = errno;
  std::fputs("psmouse: ERROR: ", stderr);
  errno = error_number;
  fatal(operation);
}

void psmouse_fail_with(const char* text) {
  std::fputs(text, stderr);
  end_process(status_failure);
}
