#include "session.h"

#include <cstdlib>

namespace {

// Tag under which the session is attached to its client record.
char session_tag;

}  // namespace

void attach_session(session *s) { rfbClientSetClientData(s->client, &session_tag, s); }

session *session_of(rfbClient *cl) {
  return static_cast<session *>(rfbClientGetClientData(cl, &session_tag));
}

// Nothing is freed on the way: the process's end takes the connection, the
// window and the images with it.
void end_session(int status) { exit(status); }
