// The panel handshake: the eight command bytes that make the controller
// report touches, and the passes that repeat it until the panel answers.
#pragma once

// One pass of the eight-byte handshake on serial_fd; true when every byte
// was acknowledged with 0xFA.  A failed read, or end of file, ends the
// process with status 1, or, while the port's failures are held (line.h),
// ends the pass.
bool init_panel();

// Up to ten passes; returns true once one succeeded, otherwise cleans up and
// exits with status 255.  False only for a failure of the port held by
// line.h.  Runs at start-up and for SIGUSR1 (the argument
// is ignored).
bool on_reinit(int signal_number);

// True while on_reinit runs: what the bytes it passes on set off must wait
// for its end (a mouse that announces itself anew is started only then).
bool panel_handshake_running();
