// Runs a DSP from a private folder with a plugin.ini written by the host (see the header).
// The library goes there as a second name of the same file or as a copy, never as a symbolic
// link: the plug-in finds plugin.ini from its module's file name, and a resolved link would
// lead it back to the real folder. On the native build the folder is the stand-in's scratch
// folder: its plugin.ini is held in memory for the run and dies with it, as the folder does.
// Runs on the host's one thread.
#include "leveller_state.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <winsim_profile.h>
#endif

#include <filesystem>
#include <system_error>

#include "file_names.h"
#include "leveller_choices.h"
#include "options.h"
#include "private_folder.h"
#include "state_homes.h"
#include "system_reason.h"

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

// A copy of `from` made as the new file `to`; false with the reason, as "no space left on
// device" (std::filesystem's copy says "input/output error" of a copy cut short).
bool copyFile(const std::string& from, const std::string& to, std::string* reason) {
  FILE* in = openFile(from, "rb");
  if (!in) {
    *reason = systemReason(errno);
    return false;
  }
  FILE* out = openFile(to, "wb");
  int failure = out ? 0 : errno;
  char buffer[65536];
  size_t got = 0;
  while (out && failure == 0 && (got = fread(buffer, 1, sizeof buffer, in)) > 0)
    if (fwrite(buffer, 1, got, out) != got) failure = errno ? errno : EIO;
  if (failure == 0 && ferror(in)) failure = EIO;
  if (out && fclose(out) != 0 && failure == 0) failure = errno;
  fclose(in);
  if (failure != 0) *reason = systemReason(failure);
  return failure == 0;
}

// The library as the new file `to`. On the native build a hard link where the file system
// allows one (the same file system, a library of the user's own): nothing to copy, and the
// loader maps pages already in memory. On Windows always a copy, so that a running render
// never keeps the installed DLL from being replaced.
bool placeLibrary(const std::string& from, const std::string& to, std::string* reason) {
#ifndef _WIN32
  std::error_code code;
  fs::create_hard_link(filePath(from), filePath(to), code);
  if (!code) return true;
#endif
  return copyFile(from, to, reason);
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

// The private folder, its library and its plugin.ini: the state file's bytes as
// they are (so the leveller reads them exactly as from its own file), then the choices given.
bool preparePrivateRun(const HostOptions& options, const std::string& library, LevelledDsp* dsp,
                       std::string* error) {
  if (!createPrivateFolder("plivox-leveller-", "the leveller's files", &dsp->folder, error))
    return false;
#ifndef _WIN32
  // Its plugin.ini dies with the run: what outlives it is written by writeStateFile.
  winsimSetScratchFolder(dsp->folder.c_str());
  // The copy would load as "not a library": say why instead.
  struct statvfs mount;
  if (statvfs(dsp->folder.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC))
    return fail(error, "cannot load the leveller from the temporary folder " +
                           filePath(dsp->folder).parent_path().string() +
                           ": TMPDIR is mounted noexec (set TMPDIR to a folder that may hold programs)");
#endif
  fs::path copy = filePath(dsp->folder) / filePath(library).filename();
  dsp->iniPath = nativePath(filePath(dsp->folder) / levellerIniFileName);
  // The leveller finds plugin.ini through a module file name of at most MAX_PATH bytes.
  if (nativePath(copy).size() >= MAX_PATH)
    return fail(error, "the temporary folder " + dsp->folder +
                           " has too long a path for the leveller's files; choose a shorter one");
  std::string reason;
  if (!placeLibrary(library, nativePath(copy), &reason))
    return fail(error, "cannot copy " + library + " into " + dsp->folder + ": " + reason);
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
  ::removePrivateFolder(dsp->folder);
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
