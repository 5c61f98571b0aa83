// The panel handshake and the signal handlers that re-run it or end the
// daemon.
#pragma once

// One pass of the eight-byte handshake on serial_fd; true when every byte
// was acknowledged with 0xFA.
bool init_panel();

// Up to ten passes; returns true once one succeeded, otherwise cleans up and
// exits with status 255.  Also the SIGUSR1 handler (the argument is ignored).
bool on_reinit(int signal_number);

// Removes the PID file, destroys the virtual devices and exits with status 1.
[[noreturn]] void on_terminate(int signal_number);

void install_signal_handlers();
