// How the daemon ends.  Every exit goes through one of these: the plain
// forms where stdio may be in use (start-up, the packet loop), the _safely
// forms in signal handlers and in code they share with the loop (the port's
// reader, the teardown).
#pragma once

inline constexpr int status_failure = 1;    // a failed call, or a termination signal
inline constexpr int status_refused = 255;  // not root, the PID file, a panel that never answers

// exit(): standard output is flushed.
[[noreturn]] void end_process(int status);

// perror(what), then status 1.
[[noreturn]] void fatal(const char* what);

// _exit(): nothing of stdio is touched.
[[noreturn]] void end_process_safely(int status);

// Like perror(what) with the error number given, then status 1.
[[noreturn]] void fatal_safely(const char* what, int error_number);
