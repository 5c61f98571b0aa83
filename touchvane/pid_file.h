// The single-instance PID file, /var/run/touchvane.pid.
#pragma once

const char* pid_file_path();

// True when no other instance runs and our ID is in the file; every false
// has printed its message on standard error.
bool check_and_write_pid_file();

// The same, but a false says nothing: its message is kept for
// pid_file_refusal (a daemon that waits says a cause once, retry_wait.h).
bool check_and_write_pid_file_quietly();

// The message of the last false, as it was or would have been printed.
const char* pid_file_refusal();

// True when the file is gone afterwards.
bool remove_pid_file();

// The same on any path, for the tests.
bool check_and_write_pid_file_at(const char* path);
bool remove_pid_file_at(const char* path);
