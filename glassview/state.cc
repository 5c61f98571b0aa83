/*
 * Gives the shared state its starting values: nothing connected, shown or received yet.
 */
#include "state.h"

rfbClient *client = nullptr;
gchar *user_name = nullptr;
bool framebuffer_ready = false;
GtkWidget *main_window = nullptr;
GdkImage *framebuffer_image = nullptr;
int desktop_width = 0;
int desktop_height = 0;
gchar *server_cut_text = nullptr;
char drawing_area_tag;
