// The one clean-up on the way out of the running daemon, shared by the
// termination signals and a panel that never answers.
#pragma once

enum class pass_through { leave, release };

// Holds off every signal, so the clean-up runs once and nothing talks to a
// port that is being closed; prints message (if any); removes the PID file,
// destroys the touch pointer, releases the pass-through's device when asked
// to, closes the port and ends the process with status.  Async-signal-safe.
// A failing destroy ends the process there with status 1.
[[noreturn]] void tear_down(int status, pass_through mouse, const char* message = nullptr);
