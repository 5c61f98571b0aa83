// Placeholder until the handshake and the handlers land.
#include "panel.h"

#include <unistd.h>

bool init_panel() { return true; }
bool on_reinit(int) { return true; }
void on_terminate(int) { _exit(1); }
void install_signal_handlers() {}
