// The command interpreter: one command a line, from standard input (each
// answered with one "ok ..." or "error ..." line once done) or from a script
// (silent but for echo).  A command that plays or waits is answered only
// once what it waits for has happened, and the next line is taken only then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern bool interactive;  // commands from stdin, replies on stdout

// Takes the lines of a --script file; ends the simulator when it cannot.
void load_script(const char* path);

// Takes the next whole command line, if one is there.
bool next_command(std::string* line);
void run_command(std::string_view line);
// Answers the command in progress once what it waits for has happened.
void finish_waiting_command();
bool command_waiting();

// Reads what standard input has.
void read_stdin();
// Standard input has ended and no command waits: the simulator is done.
bool commands_done();
// Whether the main loop should read standard input now: only once the last
// line is done, so a writer that runs ahead of the line waits in its write
// (the pipe fills) instead of piling up commands here.
bool wants_command_input();
// next, or the waiting command's time limit when that comes first; when it
// waits for the daemon to read the line, which nothing signals, soon.
int64_t command_deadline_ns(int64_t next);
