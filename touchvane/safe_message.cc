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

namespace {

// The C library's error texts, copied once before main() runs, long before
// any handler is installed.  strerror() itself may format into a shared
// buffer or look up a translation, neither of which a handler may do; a
// copy made from its answers prints exactly what perror() prints with this
// libc, whichever it is.  Numbers beyond the table are formatted by hand.
constexpr int error_text_count = 160;
constexpr size_t error_text_pool_size = 8192;

// Copied texts, NUL-separated, and where each one starts in the pool.
char error_text_pool[error_text_pool_size];
unsigned short error_text_start[error_text_count];

bool copy_error_texts() {
  size_t used = 0;
  for (int number = 0; number < error_text_count; ++number) {
    const char* text = strerror(number);
    size_t length = strlen(text);
    if (used + length + 1 > sizeof error_text_pool) {
      // Never expected; the pool's last byte stays zero, an empty text.
      error_text_start[number] = sizeof error_text_pool - 1;
      continue;
    }
    error_text_start[number] = (unsigned short)used;
    memcpy(error_text_pool + used, text, length);
    error_text_pool[used + length] = '\0';
    used += length + 1;
  }
  return true;
}

[[maybe_unused]] const bool error_texts_copied = copy_error_texts();

}  // namespace

void append_error_text(safe_message& message, int error_number) {
  if (error_number >= 0 && error_number < error_text_count) {
    append_text(message, error_text_pool + error_text_start[error_number]);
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
