// The host operations of an open device: open, close, write, canWrite, isPlaying, pause, flush
// and the two time queries, over the ring buffer of playbackState. They run on the player's
// thread (one at a time); the lock and the fields they touch are described in
// playback_state.h. Outside an open device every one of them is harmless.
#pragma once
#include <stdint.h>

#include <plivox_out.h>  // PLIVOX_MAX_WRITE_BYTES: bytes taken from one write call

// The operation slots of OutputModule (outputModule.open and so on).
int32_t outputOpen(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);
void outputClose(void);
int32_t outputWrite(char* data, int32_t length);
int32_t outputCanWrite(void);
int32_t outputIsPlaying(void);
int32_t outputPause(int32_t state);
void outputFlush(int32_t timeMs);
int32_t outputGetOutputTime(void);
int32_t outputGetWrittenTime(void);

// A device kept by an earlier close (it would not close while it held blocks): let go of it,
// with the ring and semaphore kept for it, if it has let go of our memory. open and quit call
// it. Returns false while it still holds blocks.
bool releaseKeptDevice(void);
