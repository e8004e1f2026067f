// What play and render open before the first block, in one step and in one order: the input
// (with the conversions the options ask for), the command's own checks of it, the output file
// (render's OUT, play's --capture), the command's checks of that, the plug-ins (play's output
// plug-in, the leveller from its private folder: leveller_state.h), the host's window and the
// plug-ins' init. A Session owns all of it: whatever way a command leaves, the plug-ins quit
// and unload (the leveller keeping no learnt gains unless stopLevelledDsp was called to keep
// them), the window goes, an output not committed is removed and the input is closed, in that
// order. Runs on the host's one thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "audio_source.h"
#include "final_stage.h"
#include "host_window.h"
#include "leveller_state.h"
#include "options.h"
#include "output_target.h"
#include "plugin_loader.h"

// The plug-ins of one run and the window that owns their dialogs; quit and unloaded at its end.
struct LoadedPlugins {
  HostWindow window;    // goes after the plug-ins
  OutputPlugin output;  // play only
  LevelledDsp dsp;

  LoadedPlugins() = default;
  LoadedPlugins(const LoadedPlugins&) = delete;
  LoadedPlugins& operator=(const LoadedPlugins&) = delete;
  ~LoadedPlugins();
};

struct Session {
  AudioSource source;
  PendingOutput output;  // none when the step names no output
  LoadedPlugins plugins;
};

// The command's parts of the step; a check that fails sets *error and ends it.
struct SessionSteps {
  std::string outputName;   // empty: no output file
  bool outputPlugin = false;
  std::function<bool(Session*, std::string*)> checkInput;   // before the output is made
  std::function<bool(Session*, std::string*)> checkOutput;  // before the plug-ins load
};

bool openSession(const HostOptions& options, const SessionSteps& steps, Session* session,
                 std::string* error);

// The stage after the leveller that the options ask for: --target (under --ceiling, -1 dBTP
// unless given), else --ceiling alone; none (null) without either. False with *error.
bool startFinalStage(const HostOptions& options, const AudioSource& source,
                     std::unique_ptr<FinalStage>* stage, std::string* error);

// The DSP to hand blocks to, null without one.
DspPlugin* sessionDsp(Session* session);
