#include "input.h"

#include <gdk/gdkkeysyms.h>

#include "menu.h"
#include "session.h"

namespace {

struct keysym_range {
  uint32_t first;
  uint32_t last;
};

// Keysyms the servers are known to take; dead keys, ISO_* keys, the keypad's
// navigation keys and everything above 0xFFFF are left out.
constexpr keysym_range accepted_keysyms[] = {
    {0x0000, 0x00FF},  // Latin-1, space, control values
    {GDK_KEY_BackSpace, GDK_KEY_Tab},
    {GDK_KEY_Clear, GDK_KEY_Clear},
    {GDK_KEY_Return, GDK_KEY_Return},
    {GDK_KEY_Pause, GDK_KEY_Sys_Req},  // with Scroll_Lock
    {GDK_KEY_Escape, GDK_KEY_Escape},
    {GDK_KEY_Kanji, GDK_KEY_Henkan},  // with Muhenkan
    {GDK_KEY_Hiragana_Katakana, GDK_KEY_Hiragana_Katakana},
    {GDK_KEY_Zenkaku_Hankaku, GDK_KEY_Zenkaku_Hankaku},
    {GDK_KEY_Home, GDK_KEY_End},  // the arrows, Prior and Next between
    {GDK_KEY_Print, GDK_KEY_Print},
    {GDK_KEY_Insert, GDK_KEY_Insert},
    {GDK_KEY_Menu, GDK_KEY_Menu},
    {GDK_KEY_Help, GDK_KEY_Break},
    {GDK_KEY_Mode_switch, GDK_KEY_Num_Lock},
    {GDK_KEY_KP_Enter, GDK_KEY_KP_Enter},
    {GDK_KEY_KP_Multiply, GDK_KEY_KP_Add},
    {GDK_KEY_KP_Subtract, GDK_KEY_KP_9},  // KP_Decimal, KP_Divide, KP_0 between
    {GDK_KEY_KP_Equal, GDK_KEY_F15},
    {GDK_KEY_Shift_L, GDK_KEY_Caps_Lock},  // with Shift_R, Control_L, Control_R
    {GDK_KEY_Meta_L, GDK_KEY_Super_R},     // with Meta_R, Alt_L, Alt_R, Super_L
    {GDK_KEY_Delete, GDK_KEY_Delete},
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

held_key *find_held_key(session *s, guint16 keycode) {
  for (size_t i = 0; i < s->held_count; ++i)
    if (s->held_keys[i].keycode == keycode) return &s->held_keys[i];
  return nullptr;
}

void forget_held_key(session *s, held_key *key) {
  for (held_key *next = key + 1; next < s->held_keys + s->held_count; ++next) next[-1] = *next;
  --s->held_count;
}

void press_key(session *s, guint16 keycode, uint32_t keysym) {
  held_key *key = find_held_key(s, keycode);
  // A repeat of a held key that the modifiers have changed since (Shift
  // pressed while 1 repeats): the server lets go of the old keysym first.
  if (key && key->keysym != keysym) {
    SendKeyEvent(s->client, key->keysym, FALSE);
    forget_held_key(s, key);
    key = nullptr;
  }
  if (!SendKeyEvent(s->client, keysym, TRUE) || key) return;
  if (s->held_count < G_N_ELEMENTS(s->held_keys)) s->held_keys[s->held_count++] = {keycode, keysym};
}

// A key whose press was not forwarded (the one that opened the menu, one
// held before the viewer had the keyboard) is released as it reads now.
void release_key(session *s, guint16 keycode, uint32_t keysym) {
  held_key *key = find_held_key(s, keycode);
  if (key) {
    keysym = key->keysym;
    forget_held_key(s, key);
  }
  SendKeyEvent(s->client, keysym, FALSE);
}

// A release for every key forwarded as pressed and not released yet, the
// last pressed first.  Keysym 0 is no key for the server and is left out.
void release_held_keys(session *s) {
  while (s->held_count > 0) {
    uint32_t keysym = s->held_keys[--s->held_count].keysym;
    if (keysym != 0) SendKeyEvent(s->client, keysym, FALSE);
  }
}

// Sends the pointer with the buttons of state, of which only those already
// down on the server and the ones in may_press go down.
void send_pointer(session *s, int x, int y, guint state, uint32_t may_press) {
  s->sent_buttons = button_mask(state) & (s->sent_buttons | may_press);
  SendPointerEvent(s->client, x, y, static_cast<int>(s->sent_buttons));
}

bool inside_desktop(const session *s, double x, double y) {
  return x >= 0 && y >= 0 && x < s->desktop_width && y < s->desktop_height;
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

guint state_after_button(guint state, guint button, bool press) {
  guint bit = button >= 1 && button <= 5 ? GDK_BUTTON1_MASK << (button - 1) : 0;
  return press ? state | bit : state & ~bit;
}

gboolean button_event(GtkWidget *, GdkEventButton *event, gpointer data) {
  auto *s = static_cast<session *>(data);
  // The event's own state and place, not the pointer's present ones: a tap
  // is often over, its release queued, by the time its press is handled.
  // A double click's extra press event repeats the press.
  // A button goes down only in its own press, and only on the desktop:
  // where the window shows more than the desktop (one made larger than it),
  // the server would take a press at the nearest edge.  Motion never
  // presses: a motion hint's pointer query can see a button down whose
  // press, outside, has not been handled yet.
  bool press = event->type != GDK_BUTTON_RELEASE;
  guint state = state_after_button(event->state, event->button, press);
  uint32_t may_press = press && inside_desktop(s, event->x, event->y)
                           ? button_mask(state_after_button(0, event->button, true))
                           : 0;
  send_pointer(s, static_cast<int>(event->x), static_cast<int>(event->y), state, may_press);
  return TRUE;
}

gboolean motion_notify(GtkWidget *, GdkEventMotion *event, gpointer data) {
  auto *s = static_cast<session *>(data);
  if (event->is_hint) {
    gint x, y;
    GdkModifierType state;
    gdk_window_get_pointer(event->window, &x, &y, &state);
    send_pointer(s, x, y, state, 0);
  } else {
    send_pointer(s, static_cast<int>(event->x), static_cast<int>(event->y), event->state, 0);
  }
  return TRUE;
}

gboolean key_event(GtkWidget *, GdkEventKey *event, gpointer data) {
  auto *s = static_cast<session *>(data);
  bool down = event->type == GDK_KEY_PRESS;
  if (down && (event->state & control_alt) == control_alt && event->keyval == GDK_KEY_Return) {
    // The menu takes the keyboard: the releases of Control and Alt go to
    // it, and the server would keep them held.
    release_held_keys(s);
    pop_up_menu(s);
    return FALSE;
  }
  uint32_t keysym = event->keyval;
  if (!keysym_accepted(keysym)) {
    rfbClientLog("Unknown keysym: %d\n", static_cast<int>(keysym));
    keysym = 0;
  }
  if (down)
    press_key(s, event->hardware_keycode, keysym);
  else
    release_key(s, event->hardware_keycode, keysym);
  return FALSE;
}

void forget_held_keys(session *s) { s->held_count = 0; }

gboolean focus_out(GtkWidget *, GdkEventFocus *, gpointer data) {
  release_held_keys(static_cast<session *>(data));
  return FALSE;
}
