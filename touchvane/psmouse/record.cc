#include "psmouse/record.h"

// Stopped until psmouse_start: bytes that came before the mouse was set up
// have no device to go to.
psmouse_data psmouse_record = []() constexpr {
  psmouse_data record = {};
  record.state = mouse_state::stopped;
  return record;
}
();
