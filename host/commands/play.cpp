// `plivox play`: decodes a file block by block, hands each block to the DSP plug-in with its
// format, then to the output plug-in in pieces that fit what canWrite reports (asked before
// every write) and never exceed 8192 bytes; at the end polls isPlaying until 0, then closes.
// Ctrl-C, SIGTERM or SIGHUP (stop_request) ends a play cleanly: flush, isPlaying until 0,
// close, quit, and a capture is removed. A capture that could not be written whole (a full
// disk) fails the play. With --ceiling each levelled block passes the limiter (final_stage.h)
// before it is written: the stream is delayed by the limiter's latency (5 ms), never shifted,
// since every frame comes out in its place and the held tail is flushed after the last block;
// so the written time (what the output has been handed) runs that much behind the decoding,
// and the played time stays the position in the file.
// Runs on the host's one thread; the plug-ins run their own threads behind their records.
#include <stdint.h>
#include <stdio.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "session.h"
#include "standard_output.h"
#include "stop_request.h"
#include "system_reason.h"

#ifdef PLIVOX_NATIVE
#include <winsim_wave.h>
#endif

namespace {

const DWORD pollMs = 10;                 // wait between canWrite or isPlaying polls
const DWORD stopDrainLimitMs = 5000;     // after a flush, isPlaying should be 0 at once

struct PlayProgress {
  Progress line;
  int64_t totalMs = -1;  // -1: a stream of unknown length
};

void showProgress(PlayProgress* progress, OutputModule* out, bool force) {
  if (!progress->line.enabled) return;
  char played[32], written[32], total[32];
  formatTime(played, sizeof played, out->getOutputTime());
  formatTime(written, sizeof written, out->getWrittenTime());
  if (progress->totalMs >= 0) formatTime(total, sizeof total, progress->totalMs);
  else snprintf(total, sizeof total, "?");
  char text[160];
  snprintf(text, sizeof text, "  played %s  written %s  of %s  buffer room %d kB", played,
           written, total, out->canWrite() / 1024);
  showProgress(&progress->line, text, force);
}

// Hands `count` bytes to the output plug-in; false if a stop was asked for first.
bool writeBlock(OutputModule* out, const uint8_t* bytes, int32_t count, int32_t frameBytes,
                PlayProgress* progress) {
  int32_t offset = 0;
  while (offset < count) {
    if (stopRequested()) return false;
    int32_t room = out->canWrite();
    int32_t piece = std::min(std::min(count - offset, room), PLIVOX_MAX_WRITE_BYTES);
    piece -= piece % frameBytes;  // whole frames only
    if (piece <= 0) {
      showProgress(progress, out, false);
      Sleep(pollMs);
      continue;
    }
    out->write((char*)bytes + offset, piece);
    offset += piece;
  }
  showProgress(progress, out, false);
  return true;
}

// Polls isPlaying until 0. A limit of 0 waits as long as audio remains (a Ctrl-C then cuts
// it short); false when the limit or a stop ended the wait first.
bool waitUntilPlayed(OutputModule* out, PlayProgress* progress, DWORD limitMs, bool stopCuts) {
  DWORD start = GetTickCount();
  while (out->isPlaying()) {
    if (stopCuts && stopRequested()) return false;
    if (limitMs && GetTickCount() - start >= limitMs) return false;
    showProgress(progress, out, false);
    Sleep(pollMs);
  }
  return true;
}

// Everything about the input that can be known to fail is checked before a sound is played;
// *seekFrame is where --seek starts.
bool checkPlayInput(const HostOptions& options, const AudioSource& source, int64_t* seekFrame,
                    std::string* error) {
  const PcmFormat& format = source.format;
  *seekFrame = (int64_t)options.seekMs * format.sampleRate / 1000;
  if (source.totalFrames >= 0 && *seekFrame > source.totalFrames) {
    *error = "--seek " + std::to_string(options.seekMs) + " lies beyond the end of " +
             options.inputPath + " (" + std::to_string(source.totalFrames * 1000 / format.sampleRate) +
             " ms)";
    return false;
  }
  if (*seekFrame > 0 && !source.info.seekable) {
    *error = "--seek needs a file that can be sought in; " + source.name + " is a stream";
    return false;
  }
  if (waveOutGetNumDevs() == 0) {
    *error = "no sound device to play " + options.inputPath + " on";
    return false;
  }
  return true;
}

// The recorder completes the WAV's sizes at the end: standard output, a FIFO or a device
// cannot hold that.
bool checkCapture(const HostOptions& options, const PendingOutput& capture, std::string* error) {
  if (options.capturePath.empty() || !capture.target.direct) return true;
  *error = "--capture " + options.capturePath +
           ": the recorder needs a regular file (it completes the WAV header at the end)";
  return false;
}

// The blocks from where the source stands to its end: DSP, the ceiling when asked for, the
// output plug-in; the limiter's held tail after the last block. The exit code; *audioHandled
// once a block has reached the DSP.
int playBlocks(const HostOptions& options, Session* session, PlayProgress* progress,
               bool* audioHandled, std::string* error) {
  const PcmFormat format = session->source.format;
  OutputModule* out = session->plugins.output.module;
  std::unique_ptr<FinalStage> stage;
  if (!startFinalStage(options, session->source, &stage, error)) return exitFailure;
  // Room for a block, and for the limiter's tail at the end.
  const int32_t blockRoom = std::max(options.blockFrames, stage ? stage->latencyFrames() : 0);
  std::vector<uint8_t> block((size_t)blockRoom * (size_t)frameBytes(format));
  for (;;) {
    if (stopRequested()) return stopExitCode();
    int32_t frames = readFrames(&session->source, block.data(), options.blockFrames, error);
    if (frames < 0) return exitFailure;
    if (frames == 0) {
      frames = stage ? stage->flush(block.data(), blockRoom, error) : 0;
      if (frames > 0 && !writeBlock(out, block.data(), frames * frameBytes(format),
                                    frameBytes(format), progress))
        return stopExitCode();
      return 0;
    }
    *audioHandled = true;
    frames = applyDsp(sessionDsp(session), block.data(), frames, format);
    if (stage) frames = stage->run(block.data(), frames, error);
    if (!writeBlock(out, block.data(), frames * frameBytes(format), frameBytes(format), progress))
      return stopExitCode();
  }
}

// With the device open: the seek, the blocks, the wait until they are heard (or, after a stop
// or a failure, the drop of what is buffered), then the device closed. The exit code.
int playOnDevice(const HostOptions& options, Session* session, int64_t seekFrame,
                 bool* audioHandled, std::string* error) {
  OutputModule* out = session->plugins.output.module;
  int result = 0;
#ifdef PLIVOX_NATIVE
  // The stand-in's speakers keep time even where the machine has no sound device; a play
  // that nobody can hear is a failure, not a success.
  if (options.capturePath.empty() && winsimWaveSilentOutput()) {
    *error = "no sound device to play " + options.inputPath +
             " on (the native build plays through ALSA; --capture FILE records instead)";
    result = exitFailure;
  }
#endif
  PlayProgress progress;
  startProgress(&progress.line, options.quiet);
  const AudioSource& source = session->source;
  progress.totalMs = source.totalFrames < 0 ? -1 : source.totalFrames * 1000 / source.format.sampleRate;
  if (result == 0 && seekFrame > 0) {
    if (seekFrames(&session->source, seekFrame, error)) out->flush(options.seekMs);
    else result = exitFailure;
  }
  if (result == 0) result = playBlocks(options, session, &progress, audioHandled, error);
  if (result == 0 && !waitUntilPlayed(out, &progress, 0, true)) result = stopExitCode();
  if (result != 0) {
    // Stopped or failed: drop what is buffered, and the device is idle at once.
    out->flush(out->getOutputTime());
    waitUntilPlayed(out, &progress, stopDrainLimitMs, false);
  }
  showProgress(&progress, out, true);
  endProgress(&progress.line);
  out->close();
  return result;
}

// The capture after the play: kept when the play went well and the recorder wrote it whole,
// else removed (with the session). The exit code.
int settleCapture(const HostOptions& options, Session* session, int result, std::string* error) {
#ifdef PLIVOX_NATIVE
  if (options.capturePath.empty()) return result;
  winsimWaveSetCaptureFile(nullptr);
  const int failure = winsimWaveCaptureFailure();
  if (result == 0 && failure != 0) {
    *error = "cannot write " + options.capturePath + ": " + systemReason(failure);
    result = exitFailure;
  }
  if (result == 0 && !commitOutput(&session->output, error)) result = exitFailure;
#else
  (void)options;
  (void)session;
  (void)error;
#endif
  return result;
}

}  // namespace

int runPlay(const HostOptions& options, std::string* error) {
  Session session;
  int64_t seekFrame = 0;
  SessionSteps steps;
  steps.outputName = options.capturePath;
  steps.outputPlugin = true;
  steps.checkInput = [&](Session* opened, std::string* why) {
    return checkPlayInput(options, opened->source, &seekFrame, why);
  };
  steps.checkOutput = [&](Session* opened, std::string* why) {
    return checkCapture(options, opened->output, why);
  };
  if (!openSession(options, steps, &session, error)) return exitFailure;
  OutputModule* out = session.plugins.output.module;
  out->setVolume(options.volume);
  out->setPan(options.pan);
#ifdef PLIVOX_NATIVE
  // The stand-in's wave mapper is its recorder while a capture file is named.
  if (!options.capturePath.empty()) winsimWaveSetCaptureFile(session.output.target.writePath.c_str());
#endif

  int result = 0;
  bool audioHandled = false;  // a block reached the DSP: its learnt gains are worth keeping
  const PcmFormat& format = session.source.format;
  if (out->open(format.sampleRate, format.channels, format.bitsPerSample) < 0) {
    *error = "the output plug-in could not open the device for " +
             std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
             " channel(s), " + std::to_string(format.bitsPerSample) + " bits";
    result = exitFailure;
  } else {
    result = playOnDevice(options, &session, seekFrame, &audioHandled, error);
  }
  result = settleCapture(options, &session, result, error);
  if (result != 0 && stopRequested()) *error = stopReason();
  if (result == 0) printWarning(audioSourceWarning(&session.source));
  // As the player does, quit saves the learnt gains however the play ended, once audio has
  // reached the leveller; a play that failed before that changes no file.
  std::string stateError;
  if (!stopLevelledDsp(&session.plugins.dsp, audioHandled, &stateError) && result == 0) {
    *error = stateError;
    result = exitFailure;
  }
  return result;
}
