#include "menu.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

#include "charset.h"
#include "flow.h"
#include "session.h"

namespace {

// The modifiers go up before the key itself, Alt before Control.
void send_ctrl_alt(rfbClient *client, uint32_t key) {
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
void received_text_from_clipboard(GtkClipboard *, const gchar *text, gpointer data) {
  if (text == nullptr) return;
  gsize length;
  gchar *latin1 = utf8_to_latin1(text, strlen(text), &length);
  SendClientCutText(static_cast<session *>(data)->client, latin1, static_cast<int>(length));
  g_free(latin1);
}

void clipboard_local_to_remote(GtkMenuItem *item, gpointer s) {
  gtk_clipboard_request_text(clipboard_of(item), received_text_from_clipboard, s);
}

void clipboard_remote_to_local(GtkMenuItem *item, gpointer data) {
  const gchar *server_cut_text = static_cast<session *>(data)->server_cut_text;
  if (server_cut_text == nullptr) {
    rfbClientLog("No cut text from the server yet: the clipboard is left as it is\n");
    return;
  }
  gtk_clipboard_set_text(clipboard_of(item), server_cut_text,
                         static_cast<gint>(strlen(server_cut_text)));
}

void request_refresh(GtkMenuItem *, gpointer s) {
  request_whole_desktop(static_cast<session *>(s));
}

void send_ctrl_alt_del(GtkMenuItem *, gpointer s) {
  send_ctrl_alt(static_cast<session *>(s)->client, GDK_KEY_Delete);
}

void send_ctrl_alt_enter(GtkMenuItem *, gpointer s) {
  send_ctrl_alt(static_cast<session *>(s)->client, GDK_KEY_Return);
}

void disconnect(GtkMenuItem *, gpointer) { end_session(0); }

gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return FALSE;
}

// "deactivate" of a menu: it goes once GTK is done with it.  The chosen
// item's action runs after the deactivation, in the same event, so the
// menu is destroyed from an idle call-back, not here.
void release_menu(GtkMenuShell *menu, gpointer) { g_idle_add(destroy_menu, menu); }

// An item without an action only closes the menu.
void append_item(session *s, GtkWidget *menu, const char *label, GCallback action) {
  GtkWidget *item = gtk_menu_item_new_with_label(label);
  if (action != nullptr) g_signal_connect(item, "activate", action, s);
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

void pop_up_menu(session *s) {
  GtkWidget *menu = gtk_menu_new();
  g_signal_connect(menu, "deactivate", G_CALLBACK(release_menu), nullptr);
  append_item(s, menu, "Dismiss popup", nullptr);
  append_item(s, menu, "Clipboard: local -> remote", G_CALLBACK(clipboard_local_to_remote));
  append_item(s, menu, "Clipboard: local <- remote", G_CALLBACK(clipboard_remote_to_local));
  append_item(s, menu, "Request refresh", G_CALLBACK(request_refresh));
  append_item(s, menu, "Send ctrl-alt-del", G_CALLBACK(send_ctrl_alt_del));
  append_item(s, menu, "Send ctrl-alt-enter", G_CALLBACK(send_ctrl_alt_enter));
  append_item(s, menu, "Disconnect", G_CALLBACK(disconnect));
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0,
                 gtk_get_current_event_time());
}

void received_text_from_server(rfbClient *cl, const char *text, int) {
  session *s = session_of(cl);
  g_free(s->server_cut_text);
  s->server_cut_text = text == nullptr ? nullptr : latin1_to_utf8(text, strlen(text));
}
