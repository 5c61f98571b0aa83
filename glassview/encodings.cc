/*
 * Builds the two messages that tell a VNC server the client's pixel format and the encodings it
 * may use, and sends them in one write. choose_encodings looks up each word of the settings in a
 * fixed table and notes which level settings the matches call for; the levels and pseudo-encodings
 * follow once the words are done. write_format_and_encodings puts that list after the pixel
 * format, as far as the server's supported messages allow, and send_format_and_encodings hands the
 * bytes to the library.
 */
#include "encodings.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "flow.h"

namespace {

// The levels an encoding takes: tight the compression and, with JPEG on, the
// quality; zywrle the quality alone.
enum class level_use { none, compress, compress_and_jpeg_quality, quality };

// What a word of the -encodings list names.

struct named_encoding {
  std::string_view name;
  int32_t encodings[2];  // ultra brings its zip variant
  // How many of encodings are used; a filler 0 after them would otherwise be offered as Raw, whose
  // number is 0.
  size_t count;
  level_use levels;
  bool last_rect;  // the encoding ends updates early with LastRect
};

// In the order the words are looked up: "z" is zlib, "c" copyrect, "r" raw,
// and so is the empty word.
// clang-format off
constexpr named_encoding named_encodings[] = {
    {"raw", {rfbEncodingRaw, 0}, 1, level_use::none,     false},
    {"copyrect", {rfbEncodingCopyRect, 0}, 1, level_use::none,    false},
    {"tight", {rfbEncodingTight, 0}, 1, level_use::compress_and_jpeg_quality, true},
    {"hextile", {rfbEncodingHextile, 0}, 1, level_use::none,     false},
    {"zlib", {rfbEncodingZlib, 0}, 1, level_use::compress, false},
    {"zlibhex", {rfbEncodingZlibHex, 0}, 1, level_use::compress, false},
    {"trle", {rfbEncodingTRLE, 0}, 1, level_use::none,     false},
    {"zrle", {rfbEncodingZRLE, 0}, 1, level_use::none,     false},
    {"zywrle", {rfbEncodingZYWRLE, 0}, 1, level_use::quality,  false},
    {"ultra", {rfbEncodingUltra, static_cast<int32_t>(rfbEncodingUltraZip)}, 2, level_use::none, false},
    {"ultrazip", {rfbEncodingUltra, static_cast<int32_t>(rfbEncodingUltraZip)}, 2, level_use::none, false},
    {"corre", {rfbEncodingCoRRE, 0}, 1, level_use::none,     false},
    {"rre", {rfbEncodingRRE, 0}, 1, level_use::none,     false},
};
// clang-format on

// The pseudo-encodings after the list: those the library handles itself.
constexpr int32_t keyboard_led_state = static_cast<int32_t>(rfbEncodingKeyboardLedState);
constexpr int32_t new_fb_size = static_cast<int32_t>(rfbEncodingNewFBSize);
constexpr int32_t last_rect = static_cast<int32_t>(rfbEncodingLastRect);
// encodings_test.cc compares the message byte for byte with the library's, so the order here and
// in remote_cursor must stay the library's.
constexpr int32_t server_reports[] = {
    static_cast<int32_t>(rfbEncodingSupportedMessages),
    static_cast<int32_t>(rfbEncodingSupportedEncodings),
    static_cast<int32_t>(rfbEncodingServerIdentity),
    static_cast<int32_t>(rfbEncodingXvp),
    static_cast<int32_t>(rfbEncodingQemuExtendedKeyEvent),
};
constexpr int32_t remote_cursor[] = {
    static_cast<int32_t>(rfbEncodingXCursor),
    static_cast<int32_t>(rfbEncodingRichCursor),
    static_cast<int32_t>(rfbEncodingPointerPos),
};

// A word matches a name it is a prefix of, and the first match in table order wins: "z" gives
// zlib, "zr" zrle. The size test keeps a longer word such as "zrle,raw" from matching zrle. An
// empty word compares zero characters and so gives the first entry. Null means no match.
const named_encoding *find_encoding(std::string_view word) {
  for (const named_encoding &e : named_encodings)
    if (word.size() <= e.name.size() && strncasecmp(word.data(), e.name.data(), word.size()) == 0)
      return &e;
  return nullptr;
}

// A level is added to a base encoding number, so one outside 0 to 9 would give a number beyond the
// ten meant for levels.
bool level_valid(int level) { return level >= 0 && level <= 9; }

// Writes straight into the caller's array. Once that is full, further entries are dropped
// silently, so what is added first takes precedence.
struct encoding_list {
  int32_t (&entries)[most_encodings];
  size_t count = 0;
  void add(int32_t encoding) {
    if (count < most_encodings) entries[count++] = encoding;
  }
};

uint8_t *put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

// High half first, so a negative encoding goes out as big-endian two's complement: -312 becomes FF
// FF FE C8.
uint8_t *put32(uint8_t *p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  return put16(p + 2, static_cast<uint16_t>(v));
}

// Writes exactly set_pixel_format_length bytes: the type, 3 of padding, then the 16-byte format,
// which ends in 3 more of padding.
uint8_t *put_pixel_format(uint8_t *p, const rfbPixelFormat &f) {
  *p++ = rfbSetPixelFormat;
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  *p++ = f.bitsPerPixel;
  *p++ = f.depth;
  *p++ = f.bigEndian;
  *p++ = f.trueColour;
  p = put16(p, f.redMax);
  p = put16(p, f.greenMax);
  p = put16(p, f.blueMax);
  *p++ = f.redShift;
  *p++ = f.greenShift;
  *p++ = f.blueShift;
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  return p;
}

}  // namespace

size_t choose_encodings(const rfbClient *cl, int32_t (&encodings)[most_encodings]) {
  const AppData &app = cl->appData;
  encoding_list list{encodings};
  bool compress = false;
  bool quality = false;
  bool ends_with_last_rect = false;
  const char *words = app.encodingsString != nullptr ? app.encodingsString : "";
  // Words are split at each blank, so two blanks in a row hold an empty word.
  for (const char *word = words; word != nullptr && list.count < most_encodings;) {
    const char *blank = strchr(word, ' ');
    std::string_view name(word,
                          blank != nullptr ? static_cast<size_t>(blank - word) : strlen(word));
    // Advanced before the lookup, so that the continue for an unknown word still moves on. Null
    // after the last word ends the loop.
    word = blank != nullptr ? blank + 1 : nullptr;
    const named_encoding *e = find_encoding(name);
    if (e == nullptr) {
      rfbClientLog("Unknown encoding '%.*s'\n", static_cast<int>(name.size()), name.data());
      continue;
    }
    for (size_t i = 0; i < e->count; ++i) list.add(e->encodings[i]);
    bool compresses =
        e->levels == level_use::compress || e->levels == level_use::compress_and_jpeg_quality;
    // An invalid compression level is left out altogether, while an invalid quality falls back to
    // 5 below: tight with levels 10 and -1 sends quality 5 alone.
    compress |= compresses && level_valid(app.compressLevel);
    quality |= e->levels == level_use::quality ||
               (e->levels == level_use::compress_and_jpeg_quality && app.enableJPEG);
    ends_with_last_rect |= e->last_rect;
  }
  if (compress) list.add(static_cast<int32_t>(rfbEncodingCompressLevel0) + app.compressLevel);
  if (quality)
    list.add(static_cast<int32_t>(rfbEncodingQualityLevel0) +
             (level_valid(app.qualityLevel) ? app.qualityLevel : 5));
  if (app.useRemoteCursor)
    for (int32_t e : remote_cursor) list.add(e);
  list.add(keyboard_led_state);
  if (cl->canHandleNewFBSize) list.add(new_fb_size);
  if (ends_with_last_rect) list.add(last_rect);
  for (int32_t e : server_reports) list.add(e);
  // The viewer's own: updates at the server's pace.
  list.add(fence_encoding);
  list.add(continuous_updates_encoding);
  return list.count;
}

size_t write_format_and_encodings(const rfbClient *cl,
                                  uint8_t (&messages)[most_format_and_encodings_bytes]) {
  auto *client = const_cast<rfbClient *>(cl);
  if (!SupportsClient2Server(client, rfbSetPixelFormat)) return 0;
  uint8_t *p = put_pixel_format(messages, cl->format);
  if (!SupportsClient2Server(client, rfbSetEncodings)) return static_cast<size_t>(p - messages);
  int32_t encodings[most_encodings];
  size_t count = choose_encodings(cl, encodings);
  *p++ = rfbSetEncodings;
  *p++ = 0;
  // At most 64, so the entries fit messages: 20 + 4 + 4 * 64 = 280 bytes.
  p = put16(p, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) p = put32(p, static_cast<uint32_t>(encodings[i]));
  return static_cast<size_t>(p - messages);
}

bool send_format_and_encodings(rfbClient *cl) {
  uint8_t messages[most_format_and_encodings_bytes];
  size_t length = write_format_and_encodings(cl, messages);
  // Nothing to send counts as success, since false stands for a failed connection.
  return length == 0 ||
         WriteToRFBServer(cl, reinterpret_cast<char *>(messages), static_cast<unsigned>(length));
}
