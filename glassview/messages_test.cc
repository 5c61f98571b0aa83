/*
 * Checks the parts of the message code that need no window: cutting, the choice of encoding and
 * the log stamp. Each test passes fixed input and compares exact bytes, so no display is needed.
 */
#include "messages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Supplies the va_list that format_error_message takes; the returned string is a copy made before
// the local buffer goes.
std::string formatted(const char *format, ...) {
  char buffer[error_buffer_size];
  va_list args;
  va_start(args, format);
  format_error_message(buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(ErrorMessage, IsCutAt254Characters) {
  std::string long_text(300, 'x');
  // The digits fill positions 250 to 259, so a cut at 254 must end in "0123" and an error of one
  // character would show.
  long_text.replace(250, 10, "0123456789");
  std::string shown = formatted("%s", long_text.c_str());
  EXPECT_EQ(shown.size(), 254u);
  EXPECT_EQ(shown, long_text.substr(0, 254));
  EXPECT_EQ(formatted("read (%d: %s)\n", 104, "Connection reset"),
            "read (104: Connection reset)\n");
}

TEST(ErrorText, ValidUtf8ThenTheLocaleCharsetThenAsItIs) {
  gchar *converted = nullptr;
  EXPECT_EQ(choose_error_text("plain", "ANSI_X3.4-1968", &converted), error_text_kind::utf8);
  EXPECT_EQ(choose_error_text("r\xC3\xA9seau", "ISO-8859-1", &converted), error_text_kind::utf8);
  EXPECT_EQ(converted, nullptr);

  ASSERT_EQ(choose_error_text("r\xE9seau", "ISO-8859-1", &converted), error_text_kind::converted);
  EXPECT_STREQ(converted, "r\xC3\xA9seau");
  g_free(converted);

  // g_free leaves the old address in the pointer; it is reset so that the null checks below mean
  // something.
  converted = nullptr;
  EXPECT_EQ(choose_error_text("r\xE9seau", "UTF-8", &converted), error_text_kind::unconverted);
  EXPECT_EQ(converted, nullptr);
  // ASCII has no byte above 0x7F, so 0xE9 cannot be converted.
  EXPECT_EQ(choose_error_text("r\xE9seau", "ANSI_X3.4-1968", &converted),
            error_text_kind::unconverted);
  EXPECT_EQ(converted, nullptr);
}

TEST(LogStamp, IsDayMonthYearAndTheLocaleTime) {
  // The stamp's %X depends on the locale and its hour on the time zone, so both are fixed first.
  setlocale(LC_ALL, "C");
  setenv("TZ", "UTC", 1);
  tzset();
  char stamp[log_stamp_size];
  format_log_stamp(1797952456, stamp);  // 2026-12-22 15:14:16 UTC
  EXPECT_STREQ(stamp, "22/12/2026 15:14:16 ");
  format_log_stamp(946684799, stamp);  // 1999-12-31 23:59:59 UTC
  EXPECT_STREQ(stamp, "31/12/1999 23:59:59 ");
  // 1000000 s is 11 days and 49600 s, hence the 12th at 13:46:40; it also checks the zero before a
  // one-digit month.
  format_log_stamp(1000000, stamp);  // 1970-01-12 13:46:40 UTC
  EXPECT_STREQ(stamp, "12/01/1970 13:46:40 ");
}

}  // namespace
