/*
 * Formats each line and flushes it under one lock shared by both outputs, which may be the same
 * stream.
 */
#include "output.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>

// Null until main sets it, so record() must not run before.
FILE* record_file;

namespace {

std::mutex output_mutex;  // one line at a time on the outputs

void print_line(FILE* out, const char* fmt, va_list ap) {
  std::lock_guard<std::mutex> lock(output_mutex);
  vfprintf(out, fmt, ap);
  fputc('\n', out);
  fflush(out);
}

}  // namespace

void record(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(record_file, fmt, ap);
  va_end(ap);
}

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(stdout, fmt, ap);
  va_end(ap);
}

void die(const char* what) {
  perror(what);
  exit(1);
}
