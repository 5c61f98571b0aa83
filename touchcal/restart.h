// Starting the daemon afresh, since it reads its calibration at start-up
// only: through systemd where systemd runs it, else by its PID file.  And,
// before a calibration, whether the file has changed since it started.
#pragma once

#include <string>

#include "touchvane/panel_contract.h"

inline constexpr const char* daemon_pid_path = pid_file_location;

// Restarts touchvane.  `report` says how, or why it could not be done (then
// false: the new calibration takes effect at the daemon's next start).
bool restart_daemon(std::string* report);

// True when the file at `path` was modified after the touchvane that the
// PID file names started; false also when that cannot be told (no such
// daemon, or a file time from the clock's future).
bool modified_after_daemon_started(const char* path);
