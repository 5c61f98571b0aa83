// panel-sim's log (--log): one line per event, stamped with CLOCK_MONOTONIC
// nanoseconds, gathered in memory and written whenever the simulator is
// about to wait, so that logging never holds up the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern int log_fd;  // --log, or -1

int64_t monotonic_ns();

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes what was gathered; a failed write ends the simulator.
void flush_log();

// The bytes as upper-case hex, two digits each, nothing between.
std::string hex_of(const std::vector<uint8_t>& bytes);
