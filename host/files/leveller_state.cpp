// Runs a DSP from a private folder with a plugin.ini written by the host (see the header).
// The copy, not a link: the plug-in finds plugin.ini from its module's file name, and a
// resolved link would lead it back to the real folder. Runs on the host's one thread.
#include "leveller_state.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"

namespace fs = std::filesystem;

namespace {

const char* const iniFileName = "plugin.ini";
const char* const gainKeys[] = {"GainA1", "GainA2", "GainA3"};

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A path as a UTF-8 name with the platform's separators.
std::string nativePath(const fs::path& path) {
  fs::path preferred = path;
  return utf8Name(preferred.make_preferred());
}

// One key of the state file, whose name may lie outside the ANSI code page on Windows. (The
// private plugin.ini is the leveller's own business: it reaches it by ANSI names.)
bool writeStateKey(const std::string& section, const char* key, const char* value,
                   const std::string& path) {
#ifdef _WIN32
  return WritePrivateProfileStringW(wideFromUtf8(section).c_str(), wideFromUtf8(key).c_str(),
                                    wideFromUtf8(value).c_str(), wideFromUtf8(path).c_str()) != 0;
#else
  return WritePrivateProfileStringA(section.c_str(), key, value, path.c_str()) != 0;
#endif
}

// A new folder that no other process shares, readable by this user alone where the platform
// has such modes.
bool makePrivateFolder(std::string* folder, std::string* error) {
  std::error_code code;
  fs::path temp = fs::temp_directory_path(code);
  if (code) return fail(error, "no temporary folder for the leveller's files: " + code.message());
#ifdef _WIN32
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = temp / ("plivox-leveller-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
    if (fs::create_directory(candidate, code)) {
      *folder = nativePath(candidate);
      return true;
    }
  }
  return fail(error, "cannot create a temporary folder for the leveller's files in " +
                         nativePath(temp));
#else
  std::string pattern = (temp / "plivox-leveller-XXXXXX").string();
  if (!mkdtemp(&pattern[0]))
    return fail(error, "cannot create a temporary folder for the leveller's files in " +
                           temp.string() + ": " + strerror(errno));
  *folder = pattern;
  return true;
#endif
}

// A state file named by --state must be readable and writable, or creatable, before anything
// is played: a run whose learnt gains cannot be kept fails now, not at its end.
bool checkStateFile(const std::string& typed, const std::string& path, std::string* error) {
  std::error_code code;
  fs::file_status status = fs::status(filePath(path), code);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status))
      return fail(error, "state file " + typed + " is not a regular file");
    FILE* file = openFile(path, "r+b");
    if (!file) return fail(error, "cannot write state file " + typed + ": " + strerror(errno));
    fclose(file);
    return true;
  }
  FILE* file = openFile(path, "wb");
  if (!file) return fail(error, "cannot create state file " + typed + ": " + strerror(errno));
  fclose(file);
  fs::remove(filePath(path), code);
  return true;
}

struct ChoiceKey {
  const char* key;
  int32_t HostOptions::*field;
};

const ChoiceKey choiceKeys[] = {
    {"Range", &HostOptions::range},
    {"Speed", &HostOptions::speed},
    {"Bass", &HostOptions::bass},
};

// The private folder, its copy of the library and its plugin.ini: the state file's bytes as
// they are (so the leveller reads them exactly as from its own file), then the choices given.
bool preparePrivateRun(const HostOptions& options, const std::string& library, LevelledDsp* dsp,
                       std::string* error) {
  if (!makePrivateFolder(&dsp->folder, error)) return false;
  fs::path copy = filePath(dsp->folder) / filePath(library).filename();
  dsp->iniPath = nativePath(filePath(dsp->folder) / iniFileName);
  // The leveller finds plugin.ini through a module file name of at most MAX_PATH bytes.
  if (nativePath(copy).size() >= MAX_PATH)
    return fail(error, "the temporary folder " + dsp->folder +
                           " has too long a path for the leveller's files; choose a shorter one");
  std::error_code code;
  fs::copy_file(filePath(library), copy, code);
  if (code) return fail(error, "cannot copy " + library + " into " + dsp->folder + ": " + code.message());
  if (!dsp->statePath.empty() && fs::exists(filePath(dsp->statePath), code)) {
    fs::copy_file(filePath(dsp->statePath), filePath(dsp->iniPath), code);
    if (code && dsp->stateRequired)
      return fail(error, "cannot read state file " + dsp->stateTyped + ": " + code.message());
  }
  if (!loadDspPlugin(nativePath(copy), &dsp->plugin, error)) {
    // Name the library that the user knows, not the private copy.
    size_t at = error->find(nativePath(copy));
    if (at != std::string::npos) error->replace(at, nativePath(copy).size(), library);
    return false;
  }
  dsp->plugin.path = library;
  const char* section = dsp->plugin.module->description;
  dsp->section = section ? section : "";
  for (const ChoiceKey& choice : choiceKeys) {
    int32_t value = options.*choice.field;
    if (value == 0) continue;
    if (!WritePrivateProfileStringA(dsp->section.c_str(), choice.key, std::to_string(value).c_str(),
                                    dsp->iniPath.c_str()))
      return fail(error, "cannot write the leveller's settings into " + dsp->folder);
  }
  return true;
}

void removePrivateFolder(LevelledDsp* dsp) {
  if (dsp->folder.empty()) return;
  std::error_code code;
  fs::remove_all(filePath(dsp->folder), code);
  dsp->folder.clear();
}

}  // namespace

bool usesPrivateLeveller(const HostOptions& options) {
  if (options.noDsp) return false;
  return options.command == HostOptions::render || options.range || options.speed ||
         options.bass || !options.statePath.empty();
}

bool loadLevelledDsp(const HostOptions& options, LevelledDsp* dsp, std::string* error) {
  *dsp = LevelledDsp{};
  if (options.noDsp) return true;
  std::string library = options.dspPath.empty() ? pluginBesideHost("bandride") : options.dspPath;
  if (!usesPrivateLeveller(options)) return loadDspPlugin(library, &dsp->plugin, error);

  std::error_code code;
  if (!fs::is_regular_file(filePath(library), code))
    return fail(error, "plug-in " + library + " not found");
  if (!options.statePath.empty()) {
    dsp->statePath = nativePath(fs::absolute(filePath(options.statePath), code));
    dsp->stateTyped = options.statePath;
    dsp->stateRequired = true;
    if (!checkStateFile(options.statePath, dsp->statePath, error)) return false;
  } else if (options.command == HostOptions::play) {
    // play keeps the player's habit: the leveller's own plugin.ini is its state.
    dsp->statePath = nativePath(fs::absolute(filePath(library), code).parent_path() / iniFileName);
  }
  if (preparePrivateRun(options, library, dsp, error)) return true;
  stopDspPlugin(&dsp->plugin);
  removePrivateFolder(dsp);
  return false;
}

bool stopLevelledDsp(LevelledDsp* dsp, bool keepState, std::string* error) {
  bool started = dsp->plugin.started;
  stopDspPlugin(&dsp->plugin);  // quit: the leveller writes its plugin.ini
  bool kept = true;
  if (!dsp->folder.empty() && started && keepState && !dsp->statePath.empty()) {
    for (const char* key : gainKeys) {
      char value[32] = "";
      GetPrivateProfileStringA(dsp->section.c_str(), key, "", value, sizeof value,
                               dsp->iniPath.c_str());
      if (value[0] == '\0') continue;  // a DSP that keeps no such gain
      if (!writeStateKey(dsp->section, key, value, dsp->statePath) &&
          dsp->stateRequired && kept) {
        *error = "cannot write the learnt gains into state file " + dsp->stateTyped;
        kept = false;
      }
    }
  }
  removePrivateFolder(dsp);
  return kept;
}
