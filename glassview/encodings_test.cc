/*
 * Checks the viewer's pixel format and encodings messages against the library's own output. For
 * each set of settings, ours takes the bytes the viewer writes, while the reference comes from
 * letting the library write to a socket pair and then editing its list to the viewer's choices.
 * Both start from new_client, so any difference lies in the writing and not in the client's state.
 * Two further tests cover a full list and a server that takes only some messages.
 */
#include "encodings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "flow.h"

namespace {

struct settings {
  const char *encodings;  // null: the library's default list
  int compress = 3;
  int quality = 5;
  bool jpeg = true;
  bool remote_cursor = false;
};

rfbClient *new_client(const settings &s) {
  rfbClient *cl = rfbGetClient(8, 3, 4);
  cl->canHandleNewFBSize = -1;
  // As a server that takes every message, once connected.
  memset(&cl->supportedMessages, 0xFF, sizeof cl->supportedMessages);
  cl->format.redShift = 16;
  cl->format.blueShift = 0;
  // Only the pointer is stored, so the string must outlive the client.
  if (s.encodings != nullptr) cl->appData.encodingsString = s.encodings;
  cl->appData.compressLevel = s.compress;
  cl->appData.qualityLevel = s.quality;
  cl->appData.enableJPEG = s.jpeg ? -1 : 0;
  cl->appData.useRemoteCursor = s.remote_cursor ? -1 : 0;
  return cl;
}

std::vector<uint8_t> ours(const settings &s) {
  rfbClient *cl = new_client(s);
  uint8_t messages[most_format_and_encodings_bytes];
  size_t length = write_format_and_encodings(cl, messages);
  rfbClientCleanup(cl);
  return {messages, messages + length};
}

// What the library itself writes for the same settings, without the extended
// desktop size, which the viewer leaves out, and with the fence and
// continuous updates, which the viewer adds.
std::vector<uint8_t> librarys_with_the_viewers_changes(const settings &s) {
  rfbClient *cl = new_client(s);
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  cl->sock = pair[0];
  EXPECT_TRUE(SetFormatAndEncodings(cl));
  uint8_t bytes[4096];
  // The library has already written by now, so the bytes are waiting; without MSG_DONTWAIT a
  // library that wrote nothing would hang the test here. A failed read gives -1 and an empty
  // result.
  ssize_t n = recv(pair[1], bytes, sizeof bytes, MSG_DONTWAIT);
  close(pair[1]);
  rfbClientCleanup(cl);  // closes pair[0]
  std::vector<uint8_t> out(bytes, bytes + (n > 0 ? n : 0));
  constexpr size_t head = set_pixel_format_length + set_encodings_header;
  if (out.size() < head) return out;
  size_t kept = head;
  // Compacts the list in place: kept trails at once an entry has been left out. Until then both
  // are equal and the entry is copied onto itself, hence memmove.
  for (size_t at = head; at + 4 <= out.size(); at += 4) {
    int32_t e =
        static_cast<int32_t>(out[at] << 24 | out[at + 1] << 16 | out[at + 2] << 8 | out[at + 3]);
    if (e == static_cast<int32_t>(rfbEncodingExtDesktopSize)) continue;
    memmove(&out[kept], &out[at], 4);
    kept += 4;
  }
  out.resize(kept);
  for (int32_t e : {fence_encoding, continuous_updates_encoding}) {
    uint32_t u = static_cast<uint32_t>(e);
    out.insert(out.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                           static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  }
  // The count in the header still includes the entry left out and not the two added. It sits after
  // the message type and one byte of padding, at bytes 22 and 23.
  size_t count = (out.size() - head) / 4;
  out[set_pixel_format_length + 2] = static_cast<uint8_t>(count >> 8);
  out[set_pixel_format_length + 3] = static_cast<uint8_t>(count);
  return out;
}

TEST(FormatAndEncodings, AreTheLibrarysOwnLessTheExtendedDesktopSizeWithTheFlowExtensions) {
  // The fields left out take their defaults. Compression -1 and 10 and quality 12 and -1 lie
  // outside 0 to 9, and zywrle with JPEG off still has to send a quality level.
  const settings cases[] = {
      {nullptr},
      {nullptr, 3, 5, false},
      {nullptr, -1, 12},
      {"raw"},
      {"zrle hextile raw"},
      {"tight", 9, 9},
      {"tight", 10, -1},
      {"tight", 3, 5, false},
      {"zlib", 0, 0},
      {"zlibhex copyrect"},
      {"zywrle", 3, 12, false},
      {"trle ultra corre rre"},
      {"ultrazip"},
      // Words name the first encoding they begin, in any case.
      {"T z c r ZR co"},
      // An unknown word is skipped, an empty one is raw.
      {"foo raw"},
      {"zrle,raw"},
      {" zrle  raw "},
      {""},
      {"raw copyrect", 3, 5, true, true},
  };
  for (const settings &s : cases)
    EXPECT_EQ(ours(s), librarys_with_the_viewers_changes(s))
        << (s.encodings ? s.encodings : "(default)") << " compress " << s.compress << " quality "
        << s.quality << " jpeg " << s.jpeg << " cursor " << s.remote_cursor;
}

TEST(FormatAndEncodings, OfferAtMostSixtyFourEncodings) {
  std::string many;
  // The 64 places are filled before the words run out, so neither raw nor any pseudo-encoding gets
  // in and the last entry is still hextile.
  for (int i = 0; i < 70; ++i) many += "hextile ";
  many += "raw";
  int32_t encodings[most_encodings];
  rfbClient *cl = new_client({many.c_str()});
  EXPECT_EQ(choose_encodings(cl, encodings), most_encodings);
  EXPECT_EQ(encodings[most_encodings - 1], rfbEncodingHextile);
  rfbClientCleanup(cl);
}

TEST(FormatAndEncodings, FollowWhatTheServerTakes) {
  rfbClient *cl = new_client({"raw"});
  memset(&cl->supportedMessages, 0, sizeof cl->supportedMessages);
  uint8_t messages[most_format_and_encodings_bytes];
  EXPECT_EQ(write_format_and_encodings(cl, messages), 0u);
  // One bit for each message type, eight to a byte; SetPixelFormat is type 0, so SetEncodings
  // stays unsupported and only the first 20 bytes are written.
  cl->supportedMessages.client2server[0] = 1 << rfbSetPixelFormat;
  EXPECT_EQ(write_format_and_encodings(cl, messages), set_pixel_format_length);
  rfbClientCleanup(cl);
}

}  // namespace
