#include "safe_message.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

void append_text(safe_message& message, const char* text) {
  while (*text != '\0' && message.length < sizeof message.text) {
    message.text[message.length++] = *text++;
  }
}

void append_hex_byte(safe_message& message, unsigned char byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  char hex[] = {digits[byte >> 4], digits[byte & 0x0F], '\0'};
  append_text(message, hex);
}

void append_decimal(safe_message& message, int number) {
  char digits[16];
  size_t count = 0;
  unsigned magnitude = number < 0 ? 0u - unsigned(number) : unsigned(number);
  do {
    digits[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) append_text(message, "-");
  char reversed[16];
  for (size_t i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
  reversed[count] = '\0';
  append_text(message, reversed);
}

void append_error_text(safe_message& message, int error_number) {
  // strerrordesc_np hands out glibc's constant table entry: no locale, no
  // buffer, nothing a handler could trip over.  The texts are those that
  // perror() prints in the C locale.
  const char* description = strerrordesc_np(error_number);
  if (description != nullptr) {
    append_text(message, description);
  } else {
    append_text(message, "Unknown error ");
    append_decimal(message, error_number);
  }
}

void write_to_stderr(const safe_message& message) {
  int saved_errno = errno;
  size_t done = 0;
  while (done < message.length) {
    ssize_t count = write(STDERR_FILENO, message.text + done, message.length - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += size_t(count);
  }
  errno = saved_errno;
}

void print_safely(const char* first, const char* second, const char* third) {
  safe_message message = {};
  for (const char* piece : {first, second, third}) {
    if (piece != nullptr) append_text(message, piece);
  }
  write_to_stderr(message);
}

void perror_safely(const char* what, int error_number) {
  safe_message message = {};
  append_text(message, what);
  append_text(message, ": ");
  append_error_text(message, error_number);
  append_text(message, "\n");
  write_to_stderr(message);
}
