// The daemon's signals: six end it, SIGUSR1 re-runs the panel handshake.
//
// The handlers only note that a signal came.  Outside the waits for the
// port (line.h) and the pauses (pause.h) every handled signal is held off;
// those waits let them in and then run the noted work in normal context:
// the termination's clean-up at once, wherever the daemon waits; the
// re-init only where the waiting reader lets it in, at a wait between two
// bytes of the loop or of a mouse command, never inside a handshake (a
// SIGUSR1 that comes during one runs one more handshake after it).
#pragma once

#include <csignal>

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD and SIGABRT are noted, and from
// now on held off but for the waits; the clean-up they call for is that of
// start-up: the PID file removed once it is ours, status 1 (the touch
// pointer, if it exists already, goes with the process).  Called in the
// process that claims the PID file, before it does.
void install_start_up_handlers();

// The PID file holds our ID from now on: a termination removes it.
void note_pid_file_ours();

// SIGUSR1 is noted too from now on, and a termination runs on_terminate.  A
// termination noted before this call still gets start-up's clean-up, here.
void install_signal_handlers();

// From the start of main until install_signal_handlers, SIGUSR1 is ignored:
// before the panel's port is open there is nothing to re-initialise, and a
// reload of the service must not end the daemon.
void ignore_reinit_until_handlers();

// The signal mask for a wait: the termination signals let in, and SIGUSR1
// too when reinit_in.
const sigset_t* mask_during_wait(bool reinit_in);

// Runs the clean-up of a noted termination (it does not return); nothing
// when none was noted.  Every wait calls it after waking.
void run_noted_termination();

// True once a SIGUSR1 was noted and its handshake has not run yet.
bool reinit_noted();

// Drops a noted SIGUSR1: the try that follows a wait is the handshake it
// asks for (retry_wait.h).
void forget_noted_reinit();

// Runs the handshake a SIGUSR1 asked for (on_reinit), once for every
// SIGUSR1 noted before it began.
void run_noted_reinit();

// Removes the PID file, destroys the virtual devices and exits with status 1.
[[noreturn]] void on_terminate(int signal_number);
