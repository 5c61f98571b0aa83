// The server's two outputs: the record of what the viewer sent (standard
// output or the --log file) and the answers to commands (standard output),
// each line written and flushed whole, so that the two never interleave.
#pragma once

#include <cstdio>

// Where record() writes; standard output unless --log names a file.
extern FILE* record_file;

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// perror(what), then exit 1.
[[noreturn]] void die(const char* what);
