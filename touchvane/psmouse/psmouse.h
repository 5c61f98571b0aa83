// The PS/2 mouse pass-through: a mouse sharing the controller's port.
#pragma once

// Takes one byte that arrived where a touch packet should have begun.
void psmouse_interrupt(unsigned char byte);

// The pass-through's part of the teardown: its relative device destroyed,
// the mouse stopped, the device's descriptor closed.  Async-signal-safe.
void psmouse_release();
