// The progress line of play, render and render -o DIR: on standard error, only when it is a
// terminal and -q was not given, redrawn in place at most ten times a second and cut to the
// terminal's width so that it never wraps. One record per command, on the thread that shows it.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Progress {
  bool enabled = false;
  bool shown = false;
  uint32_t lastTick = 0;
};

void startProgress(Progress* progress, bool quiet);
// `force` draws even when the last line is younger than the redraw interval.
void showProgress(Progress* progress, const char* text, bool force);
// Ends the line (if one was drawn), so that what follows starts on a line of its own.
void endProgress(Progress* progress);
// m:ss.d of a time in milliseconds, for the texts.
void formatTime(char* out, size_t size, int64_t ms);
