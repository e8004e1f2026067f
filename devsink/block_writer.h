// The writer thread's procedure, which moves audio from the ring to the waveOut device in
// blocks, and the device callback, which counts completed blocks. See block_writer.cpp.
#pragma once
#include <stdint.h>

#include <windows.h>
#include <mmsystem.h>

// Thread procedure, started by open with no argument; returns 0 when it quits.
DWORD WINAPI writerThreadProc(LPVOID unused);
// The waveOut callback (CALLBACK_FUNCTION); `instance` is the writer's doneSemaphore.
void CALLBACK deviceCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// How long a device may refuse every block before the stream is ended (and at least how many
// attempts it must have refused): a device that refuses this long is not coming back, and the
// player would otherwise wait for ever.
constexpr DWORD refusalLimitMs = 2000;
constexpr int32_t refusalLimitAttempts = 3;
