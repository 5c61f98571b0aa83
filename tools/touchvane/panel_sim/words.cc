/*
 * Parses words strictly, in layers: an answer is split at commas, each piece must be a byte, and
 * each byte must be a complete number.
 */
#include "words.h"

#include <cerrno>
#include <cstdlib>

bool parse_long(const std::string& word, int base, long* value) {
  // Without this, strtol would stop at once on the terminator and the empty word would pass as 0.
  if (word.empty()) return false;
  char* end;
  errno = 0;
  *value = strtol(word.c_str(), &end, base);
  return *end == '\0' && errno == 0;
}

bool parse_byte(const std::string& word, uint8_t* value) {
  long v;
  if (!parse_long(word, 16, &v) || v < 0 || v > 255) return false;
  *value = uint8_t(v);
  return true;
}

bool parse_answer(const std::string& token, std::vector<uint8_t>* answer) {
  if (token == "-") return true;
  size_t start = 0;
  for (;;) {
    size_t comma = token.find(',', start);
    uint8_t b;
    if (!parse_byte(token.substr(start, comma - start), &b)) return false;
    answer->push_back(b);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}
