// A pause that signal handlers (SIGUSR1 runs the panel handshake at any
// time) can interrupt without shortening it.
#pragma once

void pause_microseconds(long microseconds);
