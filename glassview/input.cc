#include "input.h"

#include "menu.h"
#include "state.h"

namespace {

struct keysym_range {
  uint32_t first;
  uint32_t last;
};

// Keysyms the servers are known to take; dead keys, ISO_* keys, the keypad's
// navigation keys and everything above 0xFFFF are left out.
constexpr keysym_range accepted_keysyms[] = {
    {0x0000, 0x00FF},  // Latin-1, space, control values
    {0xFF08, 0xFF09},  // BackSpace, Tab
    {0xFF0B, 0xFF0B},  // Clear
    {0xFF0D, 0xFF0D},  // Return
    {0xFF13, 0xFF15},  // Pause, Scroll_Lock, Sys_Req
    {0xFF1B, 0xFF1B},  // Escape
    {0xFF21, 0xFF23},  // Kanji, Muhenkan, Henkan
    {0xFF27, 0xFF27},  // Hiragana_Katakana
    {0xFF2A, 0xFF2A},  // Zenkaku_Hankaku
    {0xFF50, 0xFF57},  // Home .. End
    {0xFF61, 0xFF61},  // Print
    {0xFF63, 0xFF63},  // Insert
    {0xFF67, 0xFF67},  // Menu
    {0xFF6A, 0xFF6B},  // Help, Break
    {0xFF7E, 0xFF7F},  // Mode_switch, Num_Lock
    {0xFF8D, 0xFF8D},  // KP_Enter
    {0xFFAA, 0xFFAB},  // KP_Multiply, KP_Add
    {0xFFAD, 0xFFB9},  // KP_Subtract .. KP_9
    {0xFFBD, 0xFFCC},  // KP_Equal, F1 .. F15
    {0xFFE1, 0xFFE5},  // Shift_L .. Caps_Lock
    {0xFFE7, 0xFFEC},  // Meta_L .. Super_R
    {0xFFFF, 0xFFFF},  // Delete
};

struct button_pair {
  uint32_t gdk_mask;
  uint32_t rfb_button;
};

// GDK modifier bit to RFB button bit, ended by a zero mask.
constexpr button_pair buttonMapping[] = {
    {GDK_BUTTON1_MASK, 1},
    {GDK_BUTTON2_MASK, 2},
    {GDK_BUTTON3_MASK, 4},
    {0, 0},
};

constexpr guint control_alt = GDK_CONTROL_MASK | GDK_MOD1_MASK;
constexpr guint keysym_return = 0xFF0D;

void send_pointer(int x, int y, guint state) {
  SendPointerEvent(client, x, y, static_cast<int>(button_mask(state)));
}

}  // namespace

bool keysym_accepted(uint32_t keysym) {
  for (const keysym_range &range : accepted_keysyms)
    if (keysym >= range.first && keysym <= range.last) return true;
  return false;
}

uint32_t button_mask(guint state) {
  uint32_t mask = 0;
  for (const button_pair *pair = buttonMapping; pair->gdk_mask != 0; ++pair)
    if (state & pair->gdk_mask) mask |= pair->rfb_button;
  return mask;
}

gboolean button_event(GtkWidget *, GdkEventButton *event, gpointer) {
  // The state as queried now, not the event's: a press reports the button
  // already held, a release reports it let go.
  gint x, y;
  GdkModifierType state;
  gdk_window_get_pointer(event->window, &x, &y, &state);
  send_pointer(x, y, state);
  return TRUE;
}

gboolean motion_notify(GtkWidget *, GdkEventMotion *event, gpointer) {
  if (event->is_hint) {
    gint x, y;
    GdkModifierType state;
    gdk_window_get_pointer(event->window, &x, &y, &state);
    send_pointer(x, y, state);
  } else {
    send_pointer(static_cast<int>(event->x), static_cast<int>(event->y), event->state);
  }
  return TRUE;
}

gboolean key_event(GtkWidget *, GdkEventKey *event, gpointer) {
  rfbBool down = FALSE;
  if (event->type == GDK_KEY_PRESS) {
    if ((event->state & control_alt) == control_alt && event->keyval == keysym_return) {
      pop_up_menu();
      return FALSE;
    }
    down = -1;
  }
  if (keysym_accepted(event->keyval)) {
    SendKeyEvent(client, event->keyval, down);
    return FALSE;
  }
  rfbClientLog("Unknown keysym: %d\n", static_cast<int>(event->keyval));
  SendKeyEvent(client, 0, down);
  return FALSE;
}
