// The leveller's choices and learnt gains from the command line, without touching either
// plug-in's interface: the leveller reads them only from plugin.ini beside its own library,
// so for such a run the host loads it from a private folder of its own that holds the
// library (a copy, or a hard link) and a plugin.ini seeded from the state file and the
// options, and after quit copies the learnt gains from that plugin.ini to the state file
// (state_file.h: locked for the run, written whole). The folder is removed on every way out
// of the run, and a sudden end removes it too (private_folder.h). Runs on the host's one
// thread.
#pragma once
#include <string>

#include "plugin_loader.h"
#include "state_file.h"

struct HostOptions;

struct LevelledDsp {
  DspPlugin plugin;
  std::string folder;      // the private folder; empty without a DSP
  std::string iniPath;     // its plugin.ini
  std::string section;     // the module's description: its section in plugin.ini
  StateFile state;         // where the learnt gains go after quit
  bool hasState = false;   // false: nowhere
  bool stateRequired = false;  // --state given: a failure to read or write it is an error
};

// Loads the DSP that the options name (the leveller beside the host by default) from a private
// folder as above, always: so that every render starts from the leveller's built-in state (or
// --state), and a play that fails before any audio reaches the DSP leaves the plugin.ini
// beside the library as it was. The caller then starts it with startDspPlugin.
bool loadLevelledDsp(const HostOptions& options, LevelledDsp* dsp, std::string* error);

// quit and unload; then, for a private run, the learnt gains go to the state file (when
// `keepState`: render calls this after its output is in place, and a render that failed or
// was stopped keeps nothing), the folder is removed and the state file's lock released.
// False (with *error) only when a state file named by --state could not be written. Safe on
// a DSP that was never loaded, and twice.
bool stopLevelledDsp(LevelledDsp* dsp, bool keepState, std::string* error);
