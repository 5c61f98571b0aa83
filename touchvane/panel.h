// The panel handshake and the signal handlers that re-run it or end the
// daemon.
#pragma once

// One pass of the eight-byte handshake on serial_fd; true when every byte
// was acknowledged with 0xFA.  A failed read, or end of file, ends the
// process with status 1.
bool init_panel();

// Up to ten passes; returns true once one succeeded, otherwise cleans up and
// exits with status 255.  Also the SIGUSR1 handler (the argument is ignored).
bool on_reinit(int signal_number);

// Removes the PID file, destroys the virtual devices and exits with status 1.
[[noreturn]] void on_terminate(int signal_number);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD and SIGABRT end the daemon
// through on_terminate, SIGUSR1 re-runs the handshake.  The handlers stay
// installed, block their own signal while they run, and interrupted reads
// and writes are restarted.
void install_signal_handlers();
