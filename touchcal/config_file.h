// /etc/touchvane.conf as this program reads and changes it: the direction
// and the four edge values as the daemon reads them, and a rewrite that
// replaces just those five values and keeps every other byte of the file.
// The daemon reads the file with its own code, which links libc alone; this
// is a separate reader and writer of the same format.
#pragma once

#include <string>
#include <string_view>

#include "geometry.h"
#include "touchvane/panel_contract.h"

inline constexpr const char* config_path = config_file_path;

// The direction and the calibration the daemon takes from a file's text: the
// last line that begins with each key counts, its value read as atoi reads
// it; a key that no line has keeps the daemon's default (0; 0, 2047, 0, 2047).
calibration_result settings_in_text(std::string_view text);

// Why the daemon would not read the text as the plain lines it is meant to
// be (a NUL byte, a line longer than the daemon reads at once), or the empty
// string when it would.
std::string text_problem(std::string_view text);

// The text with the values of direction=, xmin=, xmax=, ymin= and ymax=
// replaced on every line that has them (what follows a value's digits stays),
// and the keys that no line has added at the end.  The text must be free of
// text_problem's faults.
std::string rewrite_text(std::string_view text, const calibration_result& result);

// Reads the file whole.  False with a message in `problem` when it cannot be
// read or has one of text_problem's faults.
bool load_config(const char* path, std::string* text, std::string* problem);

// Whether the file (a symbolic link's target, where it is one) can be
// replaced: it exists and is not read-only (no write permission for anyone,
// which this program honours although root could write it).  False with a
// message in `problem`.
bool config_replaceable(const char* path, std::string* problem);

// Replaces the file (a symbolic link's target, where it is one) by `text` in
// one step: a new file beside it with its mode and owner, then a rename.
// False with a message in `problem`, the file as it was, when the file is
// read-only (no write permission for anyone) or any step fails.
bool replace_config(const char* path, std::string_view text, std::string* problem);
