// Runtime options of every program in the sanitizer tree (-DTT_SANITIZE=ON),
// compiled into each so that a test, a benchmark and a run by hand all see
// the same; ASAN_OPTIONS and UBSAN_OPTIONS in the environment still take
// precedence, option by option.
//
// No leak reports: neither program frees what it keeps for its whole run
// (by design), and GTK holds its allocations to the end, so they would be
// noise.  A finding ends the program at once, with a stack trace.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:abort_on_error=0";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
}
