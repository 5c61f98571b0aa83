#include "fatal.h"

#include <cstdio>
#include <cstdlib>

void end_process(int status) { std::exit(status); }

void fatal(const char* what) {
  std::perror(what);
  end_process(status_failure);
}
