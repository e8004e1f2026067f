// The host's own window: the owner of the plug-ins' dialogs and message boxes.
// Created and destroyed on the host's one thread.
#pragma once
#include <windows.h>

// A hidden "STATIC" window titled "plivox"; null if the platform refuses one (boxes and
// dialogs then have no owner, which the platform allows).
HWND createHostWindow(void);
void destroyHostWindow(HWND window);
// Registers the trackbar class and the other common controls that settings dialogs use.
void initCommonControls(void);
