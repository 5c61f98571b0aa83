// Server messages the server writes itself, beside the library's, for what
// the library would not send or not send that way: a storm of desktop
// sizes, half an update, a keyboard LED state, text chat.  Each is built
// whole, to go out in one write between two of the library's messages.
#pragma once

#include <cstdint>
#include <string>

// A FramebufferUpdate header for rects rectangles, and one rectangle's.
std::string update_header(unsigned rects);
void put_rect(std::string& s, int x, int y, int w, int h, uint32_t encoding);

// One update of count desktop-size rectangles of varying size, the last
// one the desktop's real size.
std::string resize_storm(int count);
// The first half of a full-screen raw update at 32 bits a pixel.
std::string half_update();
std::string led_state(int state);
// A text-chat message (length: the text's, or one of the open, close and
// finished codes) after the update that makes the library's client take it.
std::string chat(uint32_t length, const std::string& text);
