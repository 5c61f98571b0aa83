/*
 * Feeds drop_encoding hand-built client messages and compares the bytes it leaves. The helpers
 * assemble a pixel format message and an encoding list, join them, and cut the buffer to the
 * returned length. Refused input therefore shows up as an empty vector.
 */
#include "encodings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The count fills only the low byte of its 16-bit field, so a list here can have at most 255
// entries.
std::vector<uint8_t> set_encodings(std::initializer_list<int32_t> encodings) {
  std::vector<uint8_t> m = {rfbSetEncodings, 0, 0, static_cast<uint8_t>(encodings.size())};
  for (int32_t e : encodings) {
    uint32_t u = static_cast<uint32_t>(e);
    // Big-endian, as get32 reads it: -308 goes out as FF FF FE CC.
    m.insert(m.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                       static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  }
  return m;
}

std::vector<uint8_t> pixel_format() {
  std::vector<uint8_t> m(20, 0);
  m[0] = rfbSetPixelFormat;
  m[4] = 32;
  return m;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> dropped(std::vector<uint8_t> m) {
  m.resize(drop_encoding(m.data(), m.size(), extended_desktop_size));
  return m;
}

TEST(DropEncoding, TakesTheEncodingOutOfTheLibrarysMessages) {
  // As SetFormatAndEncodings writes them: the format, then the list with
  // the extended desktop size among the pseudo-encodings.
  EXPECT_EQ(dropped(concat(pixel_format(), set_encodings({16, 0, -223, -308, -258}))),
            concat(pixel_format(), set_encodings({16, 0, -223, -258})));
  // Both copies go, and the count in the header must fall from 3 to 1.
  EXPECT_EQ(dropped(set_encodings({-308, 5, -308})), set_encodings({5}));
  EXPECT_EQ(dropped(set_encodings({0, 1})), set_encodings({0, 1}));
  // An empty list is still a valid message of four header bytes, so the result is not the 0 that
  // means refusal.
  EXPECT_EQ(dropped(set_encodings({})), set_encodings({}));
}

TEST(DropEncoding, RefusesWhatItDoesNotKnow) {
  std::vector<uint8_t> cut = set_encodings({0, -308});
  // Seven bytes remain after the header, room for one whole encoding where the count says two.
  cut.pop_back();
  EXPECT_EQ(dropped(cut), std::vector<uint8_t>{});
  std::vector<uint8_t> short_format = pixel_format();
  short_format.pop_back();
  EXPECT_EQ(dropped(short_format), std::vector<uint8_t>{});
  // A FramebufferUpdateRequest is not among the messages taken back.
  EXPECT_EQ(dropped(concat(set_encodings({0}), {3, 0, 0, 0, 0, 0, 0, 1, 0, 1})),
            std::vector<uint8_t>{});
}

}  // namespace
