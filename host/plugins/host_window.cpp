// The host's own window, which it hands to plug-ins as mainWindow and parentWindow, and the
// common controls that their settings dialogs need. Runs on the host's one thread.
#include "host_window.h"

#include <commctrl.h>

HWND createHostWindow(void) {
  return CreateWindowExA(0, "STATIC", "plivox", 0, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void destroyHostWindow(HWND window) {
  if (window) DestroyWindow(window);
}

void initCommonControls(void) {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);
}
