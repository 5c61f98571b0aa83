#include "state.h"

rfbClient *client = nullptr;
gchar *user_name = nullptr;
GtkWidget *connecting_notice = nullptr;
bool framebuffer_ready = false;
GtkWidget *main_window = nullptr;
GdkImage *framebuffer_image = nullptr;
gchar *server_cut_text = nullptr;
char drawing_area_tag;

void close_connecting_notice() {
  if (connecting_notice == nullptr) return;
  gtk_widget_destroy(connecting_notice);
  connecting_notice = nullptr;
}
