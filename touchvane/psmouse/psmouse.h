// The PS/2 mouse pass-through: a mouse sharing the controller's port,
// driven from here and shown to the system as the "psmouse" relative
// pointer.  Start-up opens the device (uinput_open), starts the mouse and
// creates the device; the packet loop hands the mouse's bytes to
// psmouse_interrupt; the teardown destroys the device, stops
// the mouse and closes the descriptor.
#pragma once

#include <cstdint>

// Set by start-up just before it opens the device and starts the mouse; the
// teardown releases the pass-through only then.
extern bool psmouse_active;

// Clears the record, requests the device's capabilities (unless the device
// exists already, after a re-connect), identifies the mouse (up to 100
// tries), prints its name line, configures it and enables reporting.
// 0 on success, -1 when no mouse was identified.
int psmouse_start();

// From now on every byte is dropped.  Sends nothing.
void psmouse_stop();

// The pass-through's part of the teardown, when it is active: its device
// destroyed, the mouse stopped, the descriptor closed.  A destroy on a device that was never created succeeds, so a termination
// in the middle of start-up takes the same path.
void psmouse_release();

// One try: 1 when the mouse answered with a known ID, -1 when not.
int psmouse_identify();

// Sample rate, resolution, scaling 1:1 and stream mode; results ignored.
void psmouse_configure();

// Enables reporting (a warning when refused) and moves to reporting.
void psmouse_enable_reporting();

// The sample-rate byte for a rate: the first of 200, 100, 80, 60, 40, 20,
// 10, 0 that is not above it.
unsigned char sample_rate_byte(uint32_t rate);

// The resolution code for counts per inch: 0 to 3 (1 to 8 counts per mm).
unsigned char resolution_code(int32_t resolution);
