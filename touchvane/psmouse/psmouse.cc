#include "psmouse/psmouse.h"

// No pass-through is started, so a mouse byte is dropped and there is
// nothing to release.
void psmouse_interrupt(unsigned char) {}

void psmouse_release() {}
