// Starting the daemon afresh, since it reads its calibration at start-up
// only: through systemd where systemd runs it, else by its PID file.
#pragma once

#include <string>

inline constexpr const char* daemon_pid_path = "/var/run/touchvane.pid";

// Restarts touchvane.  `report` says how, or why it could not be done (then
// false: the new calibration takes effect at the daemon's next start).
bool restart_daemon(std::string* report);

// When the touchvane that the PID file names started, in seconds of the
// wall clock as it reads now; false when no touchvane runs under that PID.
bool daemon_started_at(double* wall_seconds);
