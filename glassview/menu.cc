#include "menu.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

#include "charset.h"
#include "state.h"

namespace {

// The modifiers go up before the key itself, Alt before Control.
void send_ctrl_alt(uint32_t key) {
  SendKeyEvent(client, GDK_KEY_Control_L, -1);
  SendKeyEvent(client, GDK_KEY_Alt_L, -1);
  SendKeyEvent(client, key, -1);
  SendKeyEvent(client, GDK_KEY_Alt_L, 0);
  SendKeyEvent(client, GDK_KEY_Control_L, 0);
  SendKeyEvent(client, key, 0);
}

GtkClipboard *clipboard_of(GtkMenuItem *item) {
  return gtk_widget_get_clipboard(GTK_WIDGET(item), GDK_SELECTION_CLIPBOARD);
}

// The CLIPBOARD's text, once GTK has it, goes to the server as Latin-1.
void received_text_from_clipboard(GtkClipboard *, const gchar *text, gpointer) {
  if (text == nullptr) return;
  gsize length;
  gchar *latin1 = utf8_to_latin1(text, strlen(text), &length);
  SendClientCutText(client, latin1, static_cast<int>(length));
  g_free(latin1);
}

void clipboard_local_to_remote(GtkMenuItem *item, gpointer) {
  gtk_clipboard_request_text(clipboard_of(item), received_text_from_clipboard, nullptr);
}

void clipboard_remote_to_local(GtkMenuItem *item, gpointer) {
  if (server_cut_text == nullptr) {
    rfbClientLog("No cut text from the server yet: the clipboard is left as it is\n");
    return;
  }
  gtk_clipboard_set_text(clipboard_of(item), server_cut_text,
                         static_cast<gint>(strlen(server_cut_text)));
}

void request_refresh() {
  SendFramebufferUpdateRequest(client, 0, 0, desktop_width, desktop_height, FALSE);
}

void send_ctrl_alt_del() { send_ctrl_alt(GDK_KEY_Delete); }

void send_ctrl_alt_enter() { send_ctrl_alt(GDK_KEY_Return); }

void disconnect() { g_signal_emit_by_name(main_window, "destroy"); }

gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return FALSE;
}

// "deactivate" of a menu: it goes once GTK is done with it.  The chosen
// item's action runs after the deactivation, in the same event, so the
// menu is destroyed from an idle call-back, not here.
void release_menu(GtkMenuShell *menu, gpointer) { g_idle_add(destroy_menu, menu); }

// An item without an action only closes the menu.
void append_item(GtkWidget *menu, const char *label, GCallback action) {
  GtkWidget *item = gtk_menu_item_new_with_label(label);
  if (action != nullptr) g_signal_connect(item, "activate", action, nullptr);
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

void pop_up_menu() {
  GtkWidget *menu = gtk_menu_new();
  g_signal_connect(menu, "deactivate", G_CALLBACK(release_menu), nullptr);
  append_item(menu, "Dismiss popup", nullptr);
  append_item(menu, "Clipboard: local -> remote", G_CALLBACK(clipboard_local_to_remote));
  append_item(menu, "Clipboard: local <- remote", G_CALLBACK(clipboard_remote_to_local));
  append_item(menu, "Request refresh", G_CALLBACK(request_refresh));
  append_item(menu, "Send ctrl-alt-del", G_CALLBACK(send_ctrl_alt_del));
  append_item(menu, "Send ctrl-alt-enter", G_CALLBACK(send_ctrl_alt_enter));
  append_item(menu, "Disconnect", G_CALLBACK(disconnect));
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0,
                 gtk_get_current_event_time());
}

void received_text_from_server(rfbClient *, const char *text, int) {
  g_free(server_cut_text);
  server_cut_text = text == nullptr ? nullptr : latin1_to_utf8(text, strlen(text));
}
