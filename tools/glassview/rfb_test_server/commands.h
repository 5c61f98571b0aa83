// The command interpreter: one command a line on standard input (see the
// comment at the top of rfb_test_server.cc), each answered "ok WORD" (or
// "bad WORD") on standard output once done.
#pragma once

#include <string>

// Reads what standard input has and runs every whole line of it (partial
// keeps the rest); false at end of input or "quit".
bool read_commands(std::string& partial);
