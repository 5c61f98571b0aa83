// The desktop: libvncserver's screen and the pixels it serves.  It starts
// with the known pattern, pixel (x, y) red x % 256, green y % 256, blue
// (x ^ y) % 256, at 32 bits a pixel in the server's format.
#pragma once

#include <rfb/rfb.h>

#include <cstdint>

extern rfbScreenInfoPtr screen;  // the library's server
extern char* framebuffer;        // the current desktop pixels

uint32_t pixel_of(int r, int g, int b);
uint32_t pattern_pixel(int x, int y);
// w x h pixels of the pattern, malloc'ed; exits when out of memory.
char* new_pattern_buffer(int w, int h);
// The rectangle, clipped to the desktop, painted with the colour or the
// pattern and marked modified.
void paint(int x, int y, int w, int h, bool use_pattern, uint32_t colour);
// A new desktop of w x h pixels, all pattern (the library's NewFBSize).
void resize_desktop(int w, int h);
