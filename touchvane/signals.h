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

// From the start of main until install_signal_handlers, SIGUSR1 is ignored:
// before the panel's port is open there is nothing to re-initialise, and a
// reload of the service must not end the daemon.
void ignore_reinit_until_handlers();

// From the moment the PID file is ours until install_signal_handlers (while
// the daemon waits for its port, and opens it): the six termination signals
// remove the PID file and end the process with status 1.  The touch pointer,
// if it already exists, goes with the process.
void install_start_up_handlers();
