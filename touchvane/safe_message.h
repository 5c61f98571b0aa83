// Error messages that signal handlers may print: the exit paths and the
// handshake run inside handlers, on top of whatever the main loop was doing,
// possibly in the middle of a stdio call.  So these format by hand into a
// buffer on the stack and hand it to write(2) in one piece.
#pragma once

#include <cstddef>

struct safe_message {
  char text[1536];
  size_t length;  // text beyond the buffer is dropped, never overrun
};

void append_text(safe_message& message, const char* text);
// Two upper-case hexadecimal digits, like %.02X.
void append_hex_byte(safe_message& message, unsigned char byte);
void append_decimal(safe_message& message, int number);
// The system's text for an error number, as perror() prints it.
void append_error_text(safe_message& message, int error_number);

// Writes the message to standard error; errno is left as it was.
void write_to_stderr(const safe_message& message);

// Up to three pieces of text, one after the other, on standard error.
void print_safely(const char* first, const char* second = nullptr, const char* third = nullptr);
// Like perror(what), with the error number given.
void perror_safely(const char* what, int error_number);
