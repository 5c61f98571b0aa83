/*
 * Builds server messages as byte strings, without sending them. An update starts with
 * update_header, whose count must match the put_rect calls that follow, each with the payload its
 * encoding needs. half_update alone stops short, in its pixels.
 */
#include "replies.h"

#include <rfb/rfb.h>

#include "bytes.h"
#include "desktop.h"

std::string update_header(unsigned rects) {
  std::string s;
  s += static_cast<char>(rfbFramebufferUpdate);
  s += '\0';
  put16(s, rects);
  return s;
}

void put_rect(std::string& s, int x, int y, int w, int h, uint32_t encoding) {
  put16(s, static_cast<unsigned>(x));
  put16(s, static_cast<unsigned>(y));
  put16(s, static_cast<unsigned>(w));
  put16(s, static_cast<unsigned>(h));
  put32(s, encoding);
}

std::string resize_storm(int count) {
  std::string s = update_header(static_cast<unsigned>(count));
  // Starts at 1 to leave room in the count for the real size below, so count must be at least 1.
  // Sizes stay within 2000 by 1500; the first is 398 x 212.
  for (int i = 1; i < count; i++)
    put_rect(s, 0, 0, 1 + (i * 397) % 2000, 1 + (i * 211) % 1500, rfbEncodingNewFBSize);
  put_rect(s, 0, 0, screen->width, screen->height, rfbEncodingNewFBSize);
  return s;
}

std::string half_update() {
  std::string s = update_header(1);
  put_rect(s, 0, 0, screen->width, screen->height, rfbEncodingRaw);
  // Two bytes for each pixel of four: at 640 x 480 that is 614400 of 1228800 bytes, so the viewer
  // is left waiting for the rest.
  s.append(static_cast<size_t>(screen->width) * screen->height * 2, '\x55');
  return s;
}

namespace {

// libvncclient sends chat of its own only to a server that lists text chat
// among the messages it takes, which libvncserver's list never does.  So
// each chat message comes after an update repeating the library's list with
// text chat added; one write, so nothing of the library's gets between.
std::string text_chat_announcement() {
  constexpr int takes[] = {rfbSetPixelFormat,
                           rfbFixColourMapEntries,
                           rfbSetEncodings,
                           rfbFramebufferUpdateRequest,
                           rfbKeyEvent,
                           rfbPointerEvent,
                           rfbClientCutText,
                           rfbFileTransfer,
                           rfbSetScale,
                           rfbTextChat,
                           rfbPalmVNCSetScaleFactor,
                           rfbSetDesktopSize};
  constexpr int sends[] = {rfbFramebufferUpdate,       rfbSetColourMapEntries, rfbBell,
                           rfbServerCutText,           rfbResizeFrameBuffer,   rfbTextChat,
                           rfbPalmVNCReSizeFrameBuffer};
  rfbSupportedMessages list{};
  // One bit for each message type: type 10 sets bit 2 of byte 1.
  for (int type : takes) list.client2server[type / 8] |= static_cast<uint8_t>(1 << type % 8);
  for (int type : sends) list.server2client[type / 8] |= static_cast<uint8_t>(1 << type % 8);
  std::string s = update_header(1);
  // For this encoding the width field carries the payload's length in bytes, not a size in pixels.
  put_rect(s, 0, 0, sz_rfbSupportedMessages, 0, rfbEncodingSupportedMessages);
  s.append(reinterpret_cast<const char*>(&list), sizeof list);
  return s;
}

}  // namespace

std::string chat(uint32_t length, const std::string& text) {
  std::string s = text_chat_announcement();
  s += static_cast<char>(rfbTextChat);
  s.append(3, '\0');
  put32(s, length);
  s += text;
  return s;
}

std::string led_state(int state) {
  std::string s = update_header(1);
  // The state travels in the x field of an empty rectangle, and no payload follows.
  put_rect(s, state, 0, 0, 0, rfbEncodingKeyboardLedState);
  return s;
}
