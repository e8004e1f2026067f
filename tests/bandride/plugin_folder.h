// A private folder holding a copy of the built plug-in library, loaded so that its instance
// handle names a file in that folder: what plugin.ini is found beside. Test thread only; the
// folder is removed again. BANDRIDE_PLUGIN_FILE is the library's file name in the working
// directory (the build's bin folder).
#pragma once
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

class PluginFolder {
 public:
  // A fresh temporary folder, padded with subfolders to `folderLength` bytes including its
  // final separator when that is given, with the copy named `fileName` in it.
  explicit PluginFolder(size_t folderLength = 0, const char* fileName = BANDRIDE_PLUGIN_FILE) {
    namespace fs = std::filesystem;
    static int serial = 0;
    // Creating the folder is the claim on its name: test programs run side by side. A name
    // taken by another program is no error, even when that one removes it meanwhile (then
    // the library reports "exists" for a path that is gone).
    std::error_code code;
    do {
      root_ = fs::temp_directory_path() /
              ("bandride-test-" + std::to_string(processId()) + "-" +
               std::to_string(GetTickCount()) + "-" + std::to_string(++serial));
    } while (!fs::create_directory(root_, code) && (!code || code == std::errc::file_exists));
    if (code) throw fs::filesystem_error("cannot make a test folder", root_, code);
    folder_ = root_;
    while (folder_.string().size() + 1 < folderLength) {
      size_t room = folderLength - folder_.string().size() - 2;  // separator before and after
      folder_ /= std::string(room > 100 ? 100 : room, 'p');
    }
    fs::create_directories(folder_);
    fs::copy_file(fs::current_path() / BANDRIDE_PLUGIN_FILE, folder_ / fileName);
    library_ = LoadLibraryA((folder_ / fileName).string().c_str());
  }
  ~PluginFolder() {
    if (library_) FreeLibrary(library_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PluginFolder(const PluginFolder&) = delete;
  PluginFolder& operator=(const PluginFolder&) = delete;

  HINSTANCE library() const { return library_; }
  std::string iniPath() const { return (folder_ / "plugin.ini").string(); }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& root() const { return root_; }
  bool iniExists() const { return std::filesystem::exists(folder_ / "plugin.ini"); }

  std::string iniText() const {
    std::ifstream in(folder_ / "plugin.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void writeIni(const std::string& text) const {
    std::ofstream(folder_ / "plugin.ini", std::ios::binary) << text;
  }

 private:
  static int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
  }

  std::filesystem::path root_, folder_;
  HINSTANCE library_ = nullptr;
};
