// The pass-through's fatal errors.
#pragma once

// "psmouse: ERROR: " and perror(operation), then status 1.
[[noreturn]] void psmouse_fail(const char* operation);

// A fixed text without a line feed, then status 1.
[[noreturn]] void psmouse_fail_with(const char* text);
