// The one reader of the controller's port.  The packet loop, the panel
// handshake and the mouse's command transport all take the port's bytes
// from here, in the order they came, each stamped with the monotonic time
// at which it came as far as the daemon can tell: bytes read together are
// stamped alike, and bytes that were there already when the daemon looked
// (it was late) as if they had come with the bytes read before them.  The
// gap rules of the packets go by these stamps, never by when a byte is
// taken.  The waits for the port are the places where signals get in
// (signals.h).
#pragma once

#include <cstdint>

struct line_byte {
  unsigned char value;
  int64_t at_us;  // when it came, on monotonic_us() (clock.h)
};

// Whose message a failed read or end of file ends the process with: the
// panel's readers' ("error reading from serial port") or the mouse's
// command transport's ("psmouse: ERROR ...").
enum class reader { panel, mouse };

// True when bytes were read that no one has taken yet.
bool line_has_byte();

// The oldest byte read and not taken; only when line_has_byte().
line_byte take_line_byte();

// The byte take_line_byte would give; only when line_has_byte().
const line_byte& next_line_byte();

// Drops what was read and not taken (for tests and fuzzers that set up a
// line of their own).
void clear_line();

// Waits for the port until a byte can be read or was read already, for at
// most *budget_us (-1: no limit), and lowers *budget_us by the time
// waited.  The termination signals get in and their clean-up runs here;
// with reinit_in SIGUSR1 gets in too, and a wait it ends gives -1 with
// errno EINTR (reinit_noted() is then true; the caller runs the handshake
// when it suits it).  With exceptional the port counts as ready on an
// exceptional condition too.  Otherwise select()'s result, errno as it
// left it.
int wait_for_line(long* budget_us, bool exceptional, bool reinit_in);

// Reads what the port holds (blocking until it holds a byte, which a wait
// said it did) behind what was read before.  A failed read or end of file
// ends the process with who's message, status 1.
void read_line(reader who);

// As the service, a port that fails at the first handshake (a read error,
// end of file) is closed and tried again (retry_wait.h) rather than ended
// for.  While failures are held, a failed read of the panel's readers
// keeps its message, takes nothing and leaves the process running; the
// readers then give up their wait at once.  Holding starts with no
// failure.
void hold_port_failures(bool held);

// The held failure's message ("error reading from serial port: ..."),
// nullptr while there is none.
const char* held_port_failure();

// True when a byte was read and not taken yet, or one comes within
// within_us from now; it is read, not taken.  Lets the termination signals
// in.
bool more_follows_within(long within_us, reader who);
