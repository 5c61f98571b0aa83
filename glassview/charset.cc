/*
 * Converts text between UTF-8 and Latin-1 in one pass, into a buffer allocated at its worst-case
 * size so that no write needs a bounds check. Each result is a new string the caller must g_free.
 * The title function validates first and falls back on the Latin-1 reading.
 */
#include "charset.h"

#include <cstring>

gchar *utf8_to_latin1(const char *text, gsize length, gsize *out_length) {
  // Never longer than the input: one byte per character or per bad byte.
  gchar *out = static_cast<gchar *>(g_malloc(length + 1));
  gsize n = 0;
  const char *p = text;
  const char *end = text + length;
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out[n++] = '?';
      // Moves on by one byte only, so decoding picks up again at the next good character.
      ++p;
      continue;
    }
    out[n++] = c <= 0xFF ? static_cast<gchar>(c) : '?';
    p = g_utf8_next_char(p);
  }
  out[n] = '\0';
  if (out_length != nullptr) *out_length = n;
  return out;
}

gchar *latin1_to_utf8(const char *text, gsize length) {
  gchar *out = static_cast<gchar *>(g_malloc(2 * length + 1));
  gsize n = 0;
  for (gsize i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out[n++] = static_cast<gchar>(byte);
    } else {
      // Top two bits, then the low six: 0xE9 becomes 0xC3 0xA9.
      out[n++] = static_cast<gchar>(0xC0 | (byte >> 6));
      out[n++] = static_cast<gchar>(0x80 | (byte & 0x3F));
    }
  }
  out[n] = '\0';
  return out;
}

gchar *title_from_desktop_name(const char *name) {
  if (name == nullptr) return g_strdup("");
  if (g_utf8_validate(name, -1, nullptr)) return g_strdup(name);
  return latin1_to_utf8(name, strlen(name));
}
