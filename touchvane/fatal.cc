/*
 * Pairs each way of reporting an error with its way of exiting: perror with exit(), perror_safely
 * with _exit(), both using status_failure.
 */
#include "fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "safe_message.h"

void end_process(int status) { std::exit(status); }

void fatal(const char* what) {
  std::perror(what);
  end_process(status_failure);
}

void end_process_safely(int status) { _exit(status); }

void fatal_safely(const char* what, int error_number) {
  perror_safely(what, error_number);
  end_process_safely(status_failure);
}
