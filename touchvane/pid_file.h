// The single-instance PID file, /var/run/touchvane.pid.
#pragma once

const char* pid_file_path();

// True when no other instance runs and our ID is in the file; every false
// has printed its message on standard error.
bool check_and_write_pid_file();

// True when the file is gone afterwards.
bool remove_pid_file();

// The same on any path, for the tests.
bool check_and_write_pid_file_at(const char* path);
bool remove_pid_file_at(const char* path);
