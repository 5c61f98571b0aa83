/*
 * Makes settings the daemon can't use readable in the journal. One function escapes a value byte
 * by byte into a buffer returned by value; the other checks the two axes, printing a line for each
 * that fails and giving the same text to tell_service.
 */
#include "config_report.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "panel_contract.h"
#include "service_status.h"

escaped_text escaped(const char* value) {
  escaped_text text = {};
  size_t length = std::strlen(value);
  size_t at = 0;
  auto put = [&](const char* piece) {
    size_t size = std::strlen(piece);
    // Strictly less keeps a byte for the terminator; a piece that doesn't fit is left out whole,
    // never cut.
    if (at + size < sizeof text.bytes) {
      std::memcpy(text.bytes + at, piece, size);
      at += size;
    }
  };
  for (size_t i = 0; i < length; ++i) {
    // As a signed char, 0xC3 would print through %02X as FFFFFFC3.
    unsigned char c = (unsigned char)value[i];
    char piece[8] = {char(c), '\0'};
    if (c == '\\') {
      std::snprintf(piece, sizeof piece, "\\\\");
    } else if (c == '\t') {
      std::snprintf(piece, sizeof piece, "\\t");
    } else if (c == '\r') {
      std::snprintf(piece, sizeof piece, "\\r");
    } else if (c == '\n') {
      std::snprintf(piece, sizeof piece, "\\n");
    } else if (c < 0x20 || c >= 0x7F || (c == ' ' && (i == 0 || i + 1 == length))) {
      std::snprintf(piece, sizeof piece, "\\x%02X", c);
    }
    put(piece);
  }
  text.bytes[at] = '\0';
  return text;
}

namespace {

// The keys come with their "=".
bool edges_map(std::string_view low_key, int low, std::string_view high_key, int high) {
  if (low < high) return true;
  char said[128];
  std::snprintf(said, sizeof said, "Calibration cannot map: %.*s%d is not below %.*s%d",
                int(low_key.size()), low_key.data(), low, int(high_key.size()), high_key.data(),
                high);
  std::printf("%s\n", said);
  tell_service(said);
  return false;
}

}  // namespace

bool calibration_maps(const calibration_data& calibration) {
  // Both axes are checked before the results are joined, as && on the calls would skip y after a
  // bad x.
  bool x = edges_map(xmin_key, calibration.xmin, xmax_key, calibration.xmax);
  bool y = edges_map(ymin_key, calibration.ymin, ymax_key, calibration.ymax);
  return x && y;
}
