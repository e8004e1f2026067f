// UTF-8 names to the platform's file calls: the wide calls on Windows, the bytes as they are
// elsewhere. Plain functions, no state.
#include "file_names.h"

#ifdef _WIN32
#include <windows.h>

// The first call only measures. Length -1 counts the closing null, so "é" measures 3 bytes and is
// cut to 2; a result of 0 (failure) or 1 (empty text) gives an empty string.
std::string utf8FromWide(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out((size_t)bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
  out.resize((size_t)bytes - 1);
  return out;
}

// The same two steps the other way, counted in wide units; conversion stops at the first null in
// the text.
std::wstring wideFromUtf8(const std::string& text) {
  int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 1) return std::wstring();
  std::wstring out((size_t)chars, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], chars);
  out.resize((size_t)chars - 1);
  return out;
}

// _wfopen takes both arguments in wide form, so the mode is converted as well.
FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(wideFromUtf8(path).c_str(), wideFromUtf8(mode).c_str());
}

std::filesystem::path filePath(const std::string& path) { return std::filesystem::path(wideFromUtf8(path)); }

std::string utf8Name(const std::filesystem::path& path) { return utf8FromWide(path.wstring().c_str()); }
#else
FILE* openFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

std::filesystem::path filePath(const std::string& path) { return std::filesystem::path(path); }

std::string utf8Name(const std::filesystem::path& path) { return path.string(); }
#endif
