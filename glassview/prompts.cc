/*
 * Answers libvncclient's authentication call-backs by running modal GTK dialogs or, for X509, by
 * copying file paths held in the session. Each dialog prompt first closes the connecting notice,
 * then blocks in a nested main loop until there is a response, copies the entries' text, wipes the
 * password entry and destroys the dialog. The copy has to come before the wipe, and the wipe
 * before the destruction. A null result means that nothing was accepted or the credential type has
 * no answer here.
 */
#include "prompts.h"

#include <gdk/gdkkeysyms.h>

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "session.h"

namespace {

// "key-press-event" of a prompt's password entry: Return accepts, Escape
// rejects the dialog given as user data.
gboolean dialog_key_press(GtkWidget *, GdkEventKey *event, gpointer dialog) {
  if (event->keyval == GDK_KEY_Escape)
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  else if (event->keyval == GDK_KEY_Return)
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // FALSE lets the key go on to the entry; with TRUE no typed character would reach it.
  return FALSE;
}

GtkWidget *new_password_entry(GtkWidget *dialog) {
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(dialog_key_press), dialog);
  return entry;
}

GtkWidget *content_box(GtkWidget *dialog) {
  return gtk_dialog_get_content_area(GTK_DIALOG(dialog));
}

// GTK's entry buffer wipes the text it replaces; the secret is not left
// behind in freed memory once it has been copied for the library.
void wipe_entry(GtkWidget *entry) { gtk_entry_set_text(GTK_ENTRY(entry), ""); }

// The CA and revocation list of --x509-ca and --x509-crl, which the
// library checks the server's certificate and name against; none without
// the option.
rfbCredential *x509_credential(const session *s) {
  if (s->x509_ca_file == nullptr) return nullptr;
  // The zeroed memory matters when no revocation list was given: its path then stays null and its
  // verify mode 0.
  auto *credential = static_cast<rfbCredential *>(calloc(1, sizeof(rfbCredential)));
  credential->x509Credential.x509CACertFile = strdup(s->x509_ca_file);
  if (s->x509_crl_file != nullptr) {
    credential->x509Credential.x509CACrlFile = strdup(s->x509_crl_file);
    credential->x509Credential.x509CrlVerifyMode = rfbX509CrlVerifyClient;
  }
  return credential;
}

}  // namespace

char *get_password(rfbClient *) {
  close_connecting_notice();
  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      "Password", nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT,
      GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  GtkWidget *entry = new_password_entry(dialog);
  GtkWidget *label = gtk_label_new("Please input password.");
  gtk_widget_show(label);
  gtk_widget_show(entry);
  gtk_container_add(GTK_CONTAINER(content_box(dialog)), label);
  gtk_container_add(GTK_CONTAINER(content_box(dialog)), entry);
  gtk_widget_show(dialog);

  char *password = nullptr;
  // Cancel, Escape and closing the window all leave the result null, whereas accepting an empty
  // entry returns an empty string.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    password = strdup(gtk_entry_get_text(GTK_ENTRY(entry)));
  wipe_entry(entry);
  gtk_widget_destroy(dialog);
  return password;
}

rfbCredential *get_credential(rfbClient *cl, int credential_type) {
  const session *s = session_of(cl);
  // An X509 request is answered without a dialog, so it returns before the connecting notice is
  // closed.
  if (credential_type == rfbCredentialTypeX509) return x509_credential(s);
  if (credential_type != rfbCredentialTypeUser) return nullptr;
  const gchar *user_name = s->user_name;
  close_connecting_notice();
  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      "Username and password", nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_STOCK_OK,
      GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  GtkWidget *user_entry = gtk_entry_new();
  GtkWidget *password_entry = new_password_entry(dialog);
  // An empty name counts as none given: the name entry then stays blank and the focus is not moved
  // to the password.
  bool user_given = user_name != nullptr && user_name[0] != '\0';
  if (user_given) gtk_entry_set_text(GTK_ENTRY(user_entry), user_name);
  GtkWidget *label = gtk_label_new("Please input username and password.");
  gtk_widget_show(user_entry);
  gtk_widget_show(password_entry);
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(content_box(dialog)), label);
  gtk_container_add(GTK_CONTAINER(content_box(dialog)), user_entry);
  gtk_container_add(GTK_CONTAINER(content_box(dialog)), password_entry);
  if (user_given) gtk_widget_grab_focus(password_entry);
  gtk_widget_show(dialog);

  rfbCredential *credential = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // g_malloc does not clear the memory, so both fields have to be set before the credential is
    // returned.
    credential = static_cast<rfbCredential *>(g_malloc(sizeof(rfbCredential)));
    // The name is read back from the entry, not from the session, because the user may have edited
    // the one filled in.
    credential->userCredential.username = g_strdup(gtk_entry_get_text(GTK_ENTRY(user_entry)));
    credential->userCredential.password = g_strdup(gtk_entry_get_text(GTK_ENTRY(password_entry)));
  }
  wipe_entry(password_entry);
  gtk_widget_destroy(dialog);
  return credential;
}
