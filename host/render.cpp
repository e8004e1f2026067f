// `plivox render`: the play path without the device. Each block is read, handed to the DSP
// and written exactly as play hands it to the output plug-in (same block size, same DSP
// calls), at full speed, into a WAV file that appears only when it is complete. The leveller
// runs from a private folder (leveller_state), so that a render starts from its built-in
// state, or from --state, and leaves nothing in the plug-in's folder.
// Runs on the host's one thread.
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "audio_source.h"
#include "commands.h"
#include "host_window.h"
#include "leveller_state.h"
#include "stop_request.h"
#include "wav_writer.h"

int runRender(const HostOptions& options, std::string* error) {
  AudioSource source;
  ConversionChoices choices;
  choices.dspLoaded = !options.noDsp;
  choices.dither = options.dither;
  choices.noDownmix = options.noDownmix;
  if (!openAudioSource(options.inputPath, choices, &source, error)) return exitFailure;
  LevelledDsp dsp;
  if (!loadLevelledDsp(options, &dsp, error)) {
    closeAudioSource(&source);
    return exitFailure;
  }
  WavWriter writer;
  if (!createWav(options.outputPath, source.format, &writer, error)) {
    std::string ignored;
    stopLevelledDsp(&dsp, false, &ignored);
    closeAudioSource(&source);
    return exitFailure;
  }
  HWND window = createHostWindow();
  if (dsp.plugin.library) startDspPlugin(&dsp.plugin, window);
  installStopHandler();

  const PcmFormat format = source.format;
  std::vector<uint8_t> block((size_t)options.blockFrames * (size_t)frameBytes(format));
  int result = 0;
  for (;;) {
    if (stopRequested()) {
      *error = std::string(stopReason()) + "; no output written";
      result = stopExitCode();
      break;
    }
    int32_t frames = readFrames(&source, block.data(), options.blockFrames, error);
    if (frames < 0) {
      result = exitFailure;
      break;
    }
    if (frames == 0) break;
    frames = applyDsp(dsp.plugin.library ? &dsp.plugin : nullptr, block.data(), frames, format);
    if (!writeWavBytes(&writer, block.data(), (size_t)frames * (size_t)frameBytes(format), error)) {
      result = exitFailure;
      break;
    }
  }
  // The learnt gains are kept only with the output they belong to.
  std::string stateError;
  if (!stopLevelledDsp(&dsp, result == 0, &stateError) && result == 0) {
    *error = stateError;
    result = exitFailure;
  }
  destroyHostWindow(window);
  if (result != 0) {
    discardWav(&writer);
    closeAudioSource(&source);
    return result;
  }
  std::string warning = audioSourceWarning(&source);
  if (!warning.empty()) fprintf(stderr, "plivox: warning: %s\n", warning.c_str());
  closeAudioSource(&source);
  return commitWav(&writer, error) ? 0 : exitFailure;
}
