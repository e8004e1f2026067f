// The stand-in's sound outputs behind waveOut: the machine's audio through ALSA, the WAV
// recorder, and the device volume applied to what the speakers play. Each object belongs to
// one open wave device and is used only by that device's thread (the recorder also by the
// thread that holds the waveOut lock), so none of them locks anything itself.
#pragma once
#include <stddef.h>
#include <mmsystem.h>

struct AlsaOutput;

// Opens ALSA's default device for the format; null (silently) where there is none, or where
// libasound.so.2 cannot be loaded.
AlsaOutput* alsaOutputOpen(const WAVEFORMATEX& format);
// Plays whole frames of `bytes` (blocking while ALSA's buffer is full), scaled by the device
// volume word (low word left, high word right).
void alsaOutputPlay(AlsaOutput* output, const BYTE* bytes, size_t count, DWORD volume);
// Drops what ALSA still holds (after waveOutReset).
void alsaOutputDiscard(AlsaOutput* output);
// Lets ALSA play what it holds, then closes the device.
void alsaOutputClose(AlsaOutput* output);

struct WavRecorder;

// Creates the WAV file with a header of zero sizes; null (with a line on standard error
// saying why) when the file cannot be created.
WavRecorder* wavRecorderOpen(const char* path, const WAVEFORMATEX& format);
// Records what a listener hears: the bytes scaled by the device volume word, as the speakers
// play them.
void wavRecorderAppend(WavRecorder* recorder, const void* bytes, size_t count, DWORD volume);
// Writes the RIFF and data sizes into the header and closes the file. Returns 0, or the errno
// of the first write that failed (a full disk), so that the recording is known to be
// incomplete.
int wavRecorderClose(WavRecorder* recorder);
