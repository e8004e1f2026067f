// Test helpers for real dialogs under Wine: waiting for a top-level window by caption, and a
// PNG picture of a window written into the build's artifacts folder. Test thread only.
#pragma once
#include <windows.h>

#include <string>

// Both waits below keep handling the messages sent to the calling thread's windows: a modal
// dialog owned by one of them disables and re-enables it with a message sent to this thread.

// The visible top-level window of class `className` with this caption, polled for up to
// timeoutMs; NULL if none appeared.
HWND waitForWindow(const char* className, const char* caption, DWORD timeoutMs);
// Waits up to timeoutMs for `object`; true if it was signalled.
bool waitPumping(HANDLE object, DWORD timeoutMs);

// Repaints `window` and writes what the screen shows of its client area as PNG file `name` in the
// artifacts folder. Returns the file's path, or an empty string (with the reason on stderr).
std::string writeWindowPng(HWND window, const char* name);
