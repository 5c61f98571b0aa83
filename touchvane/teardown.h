// The one clean-up on the way out of the running daemon, shared by the
// termination signals and a panel that never answers.  Both run in normal
// context: a termination at a wait for the port or in a pause
// (signals.h), the panel's end at the end of a handshake.
#pragma once

enum class pass_through { leave, release };

// Prints message (if any) on standard error; removes the PID file, destroys
// the touch pointer, releases the pass-through's device when asked to,
// closes the port and ends the process with status.  A failing destroy
// ends the process there with status 1.
[[noreturn]] void tear_down(int status, pass_through mouse, const char* message = nullptr);
