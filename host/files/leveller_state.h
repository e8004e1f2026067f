// The leveller's choices and learnt gains from the command line, without touching either
// plug-in's interface: the leveller reads them only from plugin.ini beside its own library,
// so for such a run the host loads it from a private folder of its own that holds a copy of
// the library and a plugin.ini seeded from the state file and the options, and after quit
// copies the learnt gains from that plugin.ini to the state file. The folder is removed on
// every way out of the run. Runs on the host's one thread.
#pragma once
#include <string>

#include "options.h"
#include "plugin_loader.h"

struct LevelledDsp {
  DspPlugin plugin;
  std::string folder;      // the private folder; empty when the library runs in place
  std::string iniPath;     // its plugin.ini
  std::string section;     // the module's description: its section in plugin.ini
  std::string statePath;   // where the learnt gains go after quit; empty: nowhere
  std::string stateTyped;  // the state file as the user named it, for messages
  bool stateRequired = false;  // --state given: a failure to read or write it is an error
};

// True when the options ask for a private folder: render always (so that every render
// starts from the leveller's built-in state), play only with a leveller option.
bool usesPrivateLeveller(const HostOptions& options);

// Loads the DSP that the options name (the leveller beside the host by default), in place or
// from a private folder as above. The caller then starts it with startDspPlugin.
bool loadLevelledDsp(const HostOptions& options, LevelledDsp* dsp, std::string* error);

// quit and unload; then, for a private run, the learnt gains go to the state file (when
// `keepState`: a render that failed or was stopped keeps nothing) and the folder is removed.
// False (with *error) only when a state file named by --state could not be written. Safe on
// a DSP that was never loaded, and twice.
bool stopLevelledDsp(LevelledDsp* dsp, bool keepState, std::string* error);
