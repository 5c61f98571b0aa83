// Stream mode, the pace of the benchmark: a new full-screen frame as soon
// as the library has sent the last one, i.e. one per update request.
// Frames are precomputed (four shifted patterns) and counted.
#pragma once

#include <rfb/rfb.h>

void start_stream();
void stop_stream();
// Forgets the precomputed frames, which no longer fit a resized desktop.
void forget_stream_frames();
// True while the next frame is due: the main loop then polls without
// waiting.
bool stream_frame_due();
// Paints the next frame when one is due (and takes the turn).
void paint_due_frame();
// The library's hook after an update went out.
void on_update_sent(rfbClientPtr, int);
long stream_frames_sent();
