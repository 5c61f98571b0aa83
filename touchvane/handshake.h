// The panel handshake: the eight command bytes that make the controller
// report touches, and the passes that repeat it until the panel answers.
#pragma once

// One pass of the eight-byte handshake on serial_fd; true when every byte
// was acknowledged with 0xFA.  A failed read, or end of file, ends the
// process with status 1.
bool init_panel();

// Up to ten passes; returns true once one succeeded, otherwise cleans up and
// exits with status 255.  Runs at start-up and as the SIGUSR1 handler (the
// argument is ignored).
bool on_reinit(int signal_number);
