// The writer thread, which moves audio from the ring buffer to the waveOut device in blocks,
// and the device callback, which counts completed blocks. See writer_thread.cpp.
#pragma once
#include <windows.h>
#include <mmsystem.h>

// Thread procedure, started by open with no argument; returns 0 when it quits.
DWORD WINAPI writerThreadProc(LPVOID unused);
// The waveOut callback (CALLBACK_FUNCTION); `instance` is doneSemaphore.
void CALLBACK deviceCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
