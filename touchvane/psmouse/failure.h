// The pass-through's fatal errors.  They may happen inside the termination
// handler (the device's teardown), so they print with the async-signal-safe
// writer and end the process through fatal.h's safe forms.
#pragma once

// "psmouse: ERROR: " and perror(operation), then status 1.
[[noreturn]] void psmouse_fail(const char* operation);

// A fixed text without a line feed, then status 1.
[[noreturn]] void psmouse_fail_with(const char* text);
