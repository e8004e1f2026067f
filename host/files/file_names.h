// File names as the user typed them. Every name inside plivox is UTF-8; on Windows the file
// calls take the wide form of it, so that names outside the ANSI code page open too.
// Plain functions, no state.
#pragma once
#include <stdio.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
std::string utf8FromWide(const wchar_t* text);
std::wstring wideFromUtf8(const std::string& text);
#endif

// fopen of a UTF-8 name.
FILE* openFile(const std::string& path, const char* mode);
// A filesystem path of a UTF-8 name, and back.
std::filesystem::path filePath(const std::string& path);
std::string utf8Name(const std::filesystem::path& path);
