// The host's own window: the owner of the plug-ins' dialogs and message boxes.
// Created and destroyed on the host's one thread.
#pragma once
#include <windows.h>

// A hidden "STATIC" window titled "plivox"; null if the platform refuses one (boxes and
// dialogs then have no owner, which the platform allows).
HWND createHostWindow(void);
void destroyHostWindow(HWND window);
// The window as an owner, destroyed at its end: held where plug-ins are, so that it goes after
// them.
struct HostWindow {
  HWND handle = nullptr;

  HostWindow() = default;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  ~HostWindow() { destroyHostWindow(handle); }
};
// Registers the trackbar class and the other common controls that settings dialogs use.
void initCommonControls(void);
