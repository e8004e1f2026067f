// Scratch folders and file bytes for the conformance cases, through the C++ library so that
// the platform calls under test are not used to check themselves. No shared state.
#include "conformance_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace conformance {

std::string programFolder() {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  return fs::path(std::string(path, length)).parent_path().string() +
         static_cast<char>(fs::path::preferred_separator);
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path folder = fs::temp_directory_path() /
                    ("plivox-conformance-" + std::to_string(stamp) + "-" +
                     std::to_string(counter.fetch_add(1)));
  fs::create_directories(folder);
  path_ = folder.string();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::file(const char* name) const { return (fs::path(path_) / name).string(); }

std::string readBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& fileName) { return fs::exists(fileName); }

}  // namespace conformance
