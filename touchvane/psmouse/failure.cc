/*
 * Ends the process after an error line; errno is saved first, since printing could overwrite it.
 */
#include "psmouse/failure.h"

#include <cerrno>

#include "fatal.h"
#include "safe_message.h"

void psmouse_fail(const char* operation) {
  int error_number = errno;
  print_safely("psmouse: ERROR: ");
  fatal_safely(operation, error_number);
}

void psmouse_fail_with(const char* text) {
  print_safely(text);
  end_process_safely(status_failure);
}
