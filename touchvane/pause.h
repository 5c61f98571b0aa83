// A pause that a termination signal ends (signals.h): its clean-up runs at
// once.  Other signals wait until the pause is over.
#pragma once

void pause_microseconds(long microseconds);
