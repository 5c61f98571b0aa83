/*
 * Compares perror_safely's captured output with the C library's own, then checks the hexadecimal
 * digits and the cut at the end of the buffer.
 */
#include "safe_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The hand-made text must be exactly what perror() prints.
TEST(SafeMessage, PerrorTextMatchesTheLibrary) {
  // 159 is the last number in the copied table and 160 the first formatted by hand, as are 4000
  // and -3.
  for (int error_number : {EBADF, EIO, ENOENT, EINTR, 0, 41, 159, 160, 4000, -3}) {
    errno = error_number;
    testing::internal::CaptureStderr();
    std::perror("error: ioctl");
    std::string expected = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Differs from error_number, so using errno instead of the argument would show.
    errno = 1234;
    perror_safely("error: ioctl", error_number);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << error_number;
  }
}

TEST(SafeMessage, HexBytesAndOverlongTextStayInBounds) {
  safe_message message = {};
  for (int byte : {0x00, 0x0A, 0xAB, 0xFA, 0xFF}) append_hex_byte(message, (unsigned char)byte);
  EXPECT_EQ(std::string(message.text, message.length), "000AABFAFF");

  std::string long_path(4000, 'p');
  message = {};
  append_text(message, long_path.c_str());
  append_text(message, "\n");
  // The path alone overfills the 1536 bytes, so the newline is dropped too.
  EXPECT_EQ(message.length, sizeof message.text);
  EXPECT_EQ(std::string(message.text, message.length), long_path.substr(0, sizeof message.text));
}

}  // namespace
