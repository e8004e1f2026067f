// Waiting for real windows and picturing them, for the dialog tests under Wine (see
// window_png.h). The picture is read back from the screen through GDI and written with stb.
#include "window_png.h"

#include <stdio.h>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Handles what is queued for this thread, waiting at most `ms` for something to arrive or for
// `object`; true if `object` is signalled.
bool pumpFor(HANDLE object, DWORD ms) {
  DWORD got = MsgWaitForMultipleObjects(object ? 1 : 0, object ? &object : nullptr, FALSE, ms,
                                        QS_ALLINPUT);
  if (object && got == WAIT_OBJECT_0) return true;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return false;
}

}  // namespace

HWND waitForWindow(const char* className, const char* caption, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    // A modal dialog is shown once WM_INITDIALOG has been handled: before that its controls
    // are not yet set up.
    HWND found = FindWindowA(className, caption);
    if (found && IsWindowVisible(found)) return found;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    pumpFor(nullptr, 50);
  }
}

bool waitPumping(HANDLE object, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    if (pumpFor(object, 50)) return true;
  }
  return WaitForSingleObject(object, 0) == WAIT_OBJECT_0;
}

std::string writeWindowPng(HWND window, const char* name) {
  // Bring it up and let it paint itself and its controls before the screen is read.
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(500);
  // The client area: without a window manager (Xvfb) nobody draws the caption and frame.
  RECT r;
  if (!GetClientRect(window, &r)) return std::string();
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  OffsetRect(&r, origin.x, origin.y);
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return std::string();

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BOOL copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();

  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  const unsigned char* bgra = static_cast<const unsigned char*>(bits);
  for (size_t i = 0; bits && i < static_cast<size_t>(width) * height; ++i) {
    rgb[i * 3 + 0] = bgra[i * 4 + 2];
    rgb[i * 3 + 1] = bgra[i * 4 + 1];
    rgb[i * 3 + 2] = bgra[i * 4 + 0];
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied || !bits) {
    fprintf(stderr, "writeWindowPng: the screen could not be read\n");
    return std::string();
  }

  CreateDirectoryA(PLIVOX_ARTIFACTS_DIR, nullptr);
  std::string path = std::string(PLIVOX_ARTIFACTS_DIR) + "/" + name;
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) {
    fprintf(stderr, "writeWindowPng: cannot write %s\n", path.c_str());
    return std::string();
  }
  return path;
}
