/*
 * Runs both conversions and the title choice over tables of byte strings, with malformed UTF-8
 * among them. Two wrappers copy each result into a std::string and free the GLib string, so the
 * cases compare plain values. The two directions are also chained, to show that Latin-1 text
 * survives the trip through UTF-8 and back.
 */
#include "charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the result from the reported length, not from the terminator, so a wrong out_length fails
// the comparison too.
std::string to_latin1(const std::string &utf8) {
  gsize length = 0;
  gchar *out = utf8_to_latin1(utf8.data(), utf8.size(), &length);
  std::string result(out, length);
  g_free(out);
  return result;
}

std::string to_utf8(const std::string &latin1) {
  gchar *out = latin1_to_utf8(latin1.data(), latin1.size());
  // Reads up to the first NUL, since latin1_to_utf8 reports no length; input holding a zero byte
  // would come back cut short.
  std::string result(out);
  g_free(out);
  return result;
}

TEST(CutTextToServer, BecomesLatin1WithQuestionMarksForTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII\n\t~", "plain ASCII\n\t~"},
      {"\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},  // été
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},    // the Latin-1 edges
      {"\xE2\x82\xAC 5", "? 5"},           // € is outside
      {"\xF0\x9F\x98\x80!", "?!"},         // one ? per character
      {"", ""},
      // Bytes outside a well-formed sequence each become one "?".
      {"a\xFF"
       "b",
       "a?b"},
      {"\x80\xBF", "??"},
      {"\xC3", "?"},  // cut short at the end
      {"\xE2\x82"
       "A",
       "??A"},                       // cut short in the middle
      {"\xC0\xAF", "??"},            // overlong "/"
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
  };
  for (const auto &[utf8, latin1] : cases) EXPECT_EQ(to_latin1(utf8), latin1) << utf8;
}

TEST(CutTextFromServer, BecomesUtf8) {
  EXPECT_EQ(to_utf8("plain ASCII\r\n"), "plain ASCII\r\n");
  EXPECT_EQ(to_utf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_utf8("\x80\xA0\xFF"), "\xC2\x80\xC2\xA0\xC3\xBF");
  EXPECT_EQ(to_utf8(""), "");
  std::string every_byte;
  // Starts at 1 because a zero byte would end the string inside to_utf8.
  for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  std::string utf8 = to_utf8(every_byte);
  EXPECT_TRUE(g_utf8_validate(utf8.data(), utf8.size(), nullptr));
  // Each of these characters is at most U+00FF, so none may turn into a question mark on the way
  // back.
  EXPECT_EQ(to_latin1(utf8), every_byte);
}

TEST(TitleFromDesktopName, KeepsUtf8AndReadsAnythingElseAsLatin1) {
  const std::pair<const char *, std::string> cases[] = {
      {"rfb-test-server", "rfb-test-server"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"A\xE9\xFF"
       "B",
       "A\xC3\xA9\xC3\xBF"
       "B"},
      {"", ""},
  };
  for (const auto &[name, title] : cases) {
    gchar *got = title_from_desktop_name(name);
    EXPECT_EQ(std::string(got), title);
    g_free(got);
  }
  gchar *none = title_from_desktop_name(nullptr);
  // A null name still yields an allocated string, which is freed like the others.
  EXPECT_STREQ(none, "");
  g_free(none);
}

}  // namespace
