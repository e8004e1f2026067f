// The shared opening step of play and render, and the owner that undoes it.
#include "session.h"

#include <math.h>
#include <stdio.h>

#include "ceiling_stage.h"
#include "standard_output.h"
#include "state_homes.h"

#ifdef PLIVOX_LOUDNESS
#include "loudness_target.h"
#endif

LoadedPlugins::~LoadedPlugins() {
  // The private folder goes too (nothing to do when the command stopped it itself); then the
  // output plug-in quits, and the window goes.
  std::string ignored;
  // Passing false drops the learnt gains; a command that keeps them has called stopLevelledDsp
  // itself by now, as runRender does once its output is committed.
  stopLevelledDsp(&dsp, false, &ignored);
}

namespace {

// Both libraries load before either plug-in starts, so a failed load returns before any init.
// Whatever had loaded by then stays in *plugins for its destructor to undo.
bool loadPlugins(const HostOptions& options, bool outputPlugin, LoadedPlugins* plugins,
                 std::string* error) {
  if (outputPlugin) {
    std::string problem;
    // A failure here only warns, and the output plug-in is loaded all the same.
    if (!placeOutputSettings(&problem)) printWarning(problem);
    const std::string path = options.outputPluginPath.empty() ? pluginBesideHost("devsink")
                                                              : options.outputPluginPath;
    if (!loadOutputPlugin(path, &plugins->output, error)) return false;
  }
  if (!loadLevelledDsp(options, &plugins->dsp, error)) return false;
  plugins->window.handle = createHostWindow();
  if (outputPlugin) startOutputPlugin(&plugins->output, plugins->window.handle);
  if (plugins->dsp.plugin.library) startDspPlugin(&plugins->dsp.plugin, plugins->window.handle);
  return true;
}

}  // namespace

// Nothing is undone here on failure: the caller's Session holds what was opened so far and
// releases it when it goes.
bool openSession(const HostOptions& options, const SessionSteps& steps, Session* session,
                 std::string* error) {
  ConversionChoices choices;
  // Taken from the options, since the input's conversions are chosen now and the DSP loads last.
  choices.dspLoaded = !options.noDsp;
  choices.dither = options.dither;
  choices.noDownmix = options.noDownmix;
  if (!openAudioSource(options.inputPath, choices, &session->source, error)) return false;
  // An empty std::function tests false, so a command sets only the checks it needs; runRender sets
  // checkOutput alone.
  if (steps.checkInput && !steps.checkInput(session, error)) return false;
  if (!steps.outputName.empty() && !prepareOutput(steps.outputName, &session->output, error))
    return false;
  if (steps.checkOutput && !steps.checkOutput(session, error)) return false;
  return loadPlugins(options, steps.outputPlugin, &session->plugins, error);
}

bool startFinalStage(const HostOptions& options, const AudioSource& source,
                     std::unique_ptr<FinalStage>* stage, std::string* error) {
  stage->reset();
  // This default serves --target only. The last test below asks the option itself, because
  // ceilingDbtp already holds -1 when neither option is given, and the stage must then stay null.
  const double ceilingDbtp = isnan(options.ceilingDbtp) ? defaultCeilingDbtp : options.ceilingDbtp;
#ifdef PLIVOX_LOUDNESS
  if (!isnan(options.targetLufs)) {
    const double tolerance = isnan(options.toleranceLu) ? defaultTargetToleranceLu : options.toleranceLu;
    return targetFinalStage(source.format, options.targetLufs, ceilingDbtp, tolerance,
                            options.dither, options.inputPath, stage, error);
  }
#else
  (void)error;
#endif
  if (!isnan(options.ceilingDbtp)) *stage = ceilingFinalStage(source.format, ceilingDbtp, options.dither);
  return true;
}

// The pointer leads into the Session, so it must not outlive it.
DspPlugin* sessionDsp(Session* session) {
  DspPlugin* dsp = &session->plugins.dsp.plugin;
  return dsp->library ? dsp : nullptr;
}
