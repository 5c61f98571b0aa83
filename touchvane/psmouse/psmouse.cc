#include "psmouse/psmouse.h"

// The pass-through's packet decoder replaces this; until then a mouse byte
// is dropped.
void psmouse_interrupt(unsigned char) {}
