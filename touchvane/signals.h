// The daemon's signal handlers: six signals end it, SIGUSR1 re-runs the
// panel handshake.
#pragma once

// Removes the PID file, destroys the virtual devices and exits with status 1.
[[noreturn]] void on_terminate(int signal_number);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD and SIGABRT end the daemon
// through on_terminate, SIGUSR1 re-runs the handshake.  The handlers stay
// installed, block their own signal while they run, and interrupted reads
// and writes are restarted.  SIGUSR1 is then held off but for the waits for
// the port (port.h).
void install_signal_handlers();
