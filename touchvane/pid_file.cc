// Placeholder until the single-instance file lands.
#include "pid_file.h"

const char* pid_file_path() { return "/var/run/touchvane.pid"; }
bool check_and_write_pid_file() { return true; }
bool remove_pid_file() { return true; }
