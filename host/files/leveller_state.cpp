// Runs a DSP from a private folder with a plugin.ini written by the host (see the header).
// The copy, not a link: the plug-in finds plugin.ini from its module's file name, and a
// resolved link would lead it back to the real folder. On the native build the folder is the
// stand-in's scratch folder: its plugin.ini is not flushed to disk on every write. Runs on the
// host's one thread.
#include "leveller_state.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef _WIN32
#include <unistd.h>
#include <winsim_profile.h>
#endif

#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "file_names.h"
#include "leveller_choices.h"
#include "state_homes.h"

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Play keeps its learnt gains where it can and goes on without where it cannot: one line says so.
void warnNotKept(const std::string& reason) {
  fprintf(stderr, "plivox: warning: the learnt gains are not kept: %s\n", reason.c_str());
}

// A path as a UTF-8 name with the platform's separators.
std::string nativePath(const fs::path& path) {
  fs::path preferred = path;
  return utf8Name(preferred.make_preferred());
}

#ifndef _WIN32
// The folders of runs that were killed outright (kill -9, a power cut) carry the process id of
// their run; one whose process is gone is removed, so that such an end leaves nothing for
// long.
void removeFoldersOfEndedRuns(const fs::path& temp) {
  const std::string prefix = "plivox-leveller-";
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(temp, code))
    if (leftByEndedRun(entry.path().filename().string(), prefix)) fs::remove_all(entry.path(), code);
}
#endif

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
      listFolderLeftover(*folder);
      return true;
    }
  }
  return fail(error, "cannot create a temporary folder for the leveller's files in " +
                         nativePath(temp));
#else
  removeFoldersOfEndedRuns(temp);
  std::string pattern = (temp / ("plivox-leveller-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(&pattern[0]))
    return fail(error, "cannot create a temporary folder for the leveller's files in " +
                           temp.string() + ": " + systemReason(errno));
  *folder = pattern;
  listFolderLeftover(pattern);
  return true;
#endif
}

struct ChoiceKey {
  const char* key;
  int32_t HostOptions::*field;
};

const ChoiceKey choiceKeys[] = {
    {rangeChoices.iniKey, &HostOptions::range},
    {speedChoices.iniKey, &HostOptions::speed},
    {bassChoices.iniKey, &HostOptions::bass},
};

// The private folder, its copy of the library and its plugin.ini: the state file's bytes as
// they are (so the leveller reads them exactly as from its own file), then the choices given.
bool preparePrivateRun(const HostOptions& options, const std::string& library, LevelledDsp* dsp,
                       std::string* error) {
  if (!makePrivateFolder(&dsp->folder, error)) return false;
#ifndef _WIN32
  // Its plugin.ini dies with the run: what outlives it is written by writeStateFile.
  winsimSetScratchFolder(dsp->folder.c_str());
#endif
  fs::path copy = filePath(dsp->folder) / filePath(library).filename();
  dsp->iniPath = nativePath(filePath(dsp->folder) / levellerIniFileName);
  // The leveller finds plugin.ini through a module file name of at most MAX_PATH bytes.
  if (nativePath(copy).size() >= MAX_PATH)
    return fail(error, "the temporary folder " + dsp->folder +
                           " has too long a path for the leveller's files; choose a shorter one");
  std::error_code code;
  fs::copy_file(filePath(library), copy, code);
  if (code) return fail(error, "cannot copy " + library + " into " + dsp->folder + ": " + code.message());
  if (dsp->hasState && !dsp->state.text.empty()) {
    FILE* ini = openFile(dsp->iniPath, "wb");
    bool written = ini && fwrite(dsp->state.text.data(), 1, dsp->state.text.size(), ini) ==
                              dsp->state.text.size();
    if ((ini && fclose(ini) != 0) || !written)
      return fail(error, "cannot copy the state into " + dsp->folder);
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
#ifndef _WIN32
  winsimSetScratchFolder(nullptr);
#endif
  removeFolderLeftover(dsp->folder);
  dsp->folder.clear();
}

}  // namespace

bool loadLevelledDsp(const HostOptions& options, LevelledDsp* dsp, std::string* error) {
  *dsp = LevelledDsp{};
  if (options.noDsp) return true;
  std::string library = options.dspPath.empty() ? pluginBesideHost("bandride") : options.dspPath;

  std::error_code code;
  if (!fs::is_regular_file(filePath(library), code))
    return fail(error, "plug-in " + library + " not found");
  if (!options.statePath.empty()) {
    dsp->stateRequired = true;
    if (!openStateFile(options.statePath, true, &dsp->state, error)) return false;
    dsp->hasState = true;
  } else if (options.command == HostOptions::play) {
    // play keeps the player's habit: a plugin.ini is its state (beside the leveller, or in
    // the user's state folder for an installed plivox: state_homes.h), shared by plays as the
    // player shares it (no lock), and skipped when it cannot be used.
    std::string ini, problem;
    dsp->hasState = levellerStateFile(library, &ini, &problem) &&
                    openStateFile(ini, false, &dsp->state, &problem);
    if (!dsp->hasState) warnNotKept(problem);
  }
  if (preparePrivateRun(options, library, dsp, error)) return true;
  stopDspPlugin(&dsp->plugin);
  removePrivateFolder(dsp);
  closeStateFile(&dsp->state);
  return false;
}

bool stopLevelledDsp(LevelledDsp* dsp, bool keepState, std::string* error) {
  bool started = dsp->plugin.started;
  stopDspPlugin(&dsp->plugin);  // quit: the leveller writes its plugin.ini
  bool kept = true;
  if (!dsp->folder.empty() && started && keepState && dsp->hasState) {
    std::vector<std::pair<std::string, std::string>> learnt;
    for (const char* key : levellerGainKeys) {
      char value[32] = "";
      GetPrivateProfileStringA(dsp->section.c_str(), key, "", value, sizeof value,
                               dsp->iniPath.c_str());
      if (value[0] != '\0') learnt.push_back({key, value});  // a DSP may keep no such gain
    }
    std::string stateError;
    if (!learnt.empty() && !writeStateFile(&dsp->state, dsp->section, learnt, dsp->folder, &stateError)) {
      if (!dsp->stateRequired) {
        warnNotKept(stateError);
      } else {
        *error = stateError;
        kept = false;
      }
    }
  }
  removePrivateFolder(dsp);
  closeStateFile(&dsp->state);
  dsp->hasState = false;
  return kept;
}
