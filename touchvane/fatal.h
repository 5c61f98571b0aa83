// How the daemon ends.  Every exit goes through one of these; all of them
// run in normal context (the signal handlers only note, signals.h).
#pragma once

inline constexpr int status_failure = 1;    // a failed call, or a termination signal
inline constexpr int status_refused = 255;  // not root, the PID file, a panel that never answers

// exit(): standard output is flushed.
[[noreturn]] void end_process(int status);

// perror(what), then status 1.
[[noreturn]] void fatal(const char* what);
