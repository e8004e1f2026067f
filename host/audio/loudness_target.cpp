// The two passes of `--target` (loudness_target.h): the spool, the first pass's meter, the
// trials that settle the gain, and the second pass. Runs on render's levelling thread.
#include "loudness_target.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

const int32_t chunkFrames = 65536;      // a trial reads the spool in pieces of this
const int maxTrials = 4;                // each brings the limited loudness nearer the target
const size_t spoolBufferBytes = 1 << 20;

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

std::string spoolError(const char* what) {
  return std::string("the levelled first pass cannot be ") + what + " in the temporary folder: " +
         strerror(errno ? errno : EIO);
}

const int meterChunks = 3;  // in flight between the pass and its meter thread

}  // namespace

// One metered pass: the meter, its thread and the chunks that circulate to it. The thread
// owns the meter (and, spooling, the spool's writing) until finishMeterRun joins it.
struct MeterRun {
  PcmFormat format{};
  ebur128_state* meter = nullptr;
  FILE* spool = nullptr;   // where the thread also keeps the frames, if anywhere
  int32_t peak16 = 0;      // the largest sample metered, on the 16-bit scale
  BlockQueue freeChunks, fullChunks;
  BlockBatch chunks[meterChunks];
  std::thread thread;
  std::string error;       // the thread's failure; read after the join
};

namespace {

void meterMain(MeterRun* run) {
  const size_t frameSize = (size_t)frameBytes(run->format);
  std::vector<float> samples;
  while (BlockBatch* chunk = run->fullChunks.pop()) {
    const size_t count = (size_t)chunk->frames * (size_t)run->format.channels;
    int result;
    if (run->format.bitsPerSample == 16) {
      const int16_t* values = (const int16_t*)chunk->bytes.data();
      int32_t peak = run->peak16;
      for (size_t i = 0; i < count; ++i) {
        const int32_t value = values[i] < 0 ? -(int32_t)values[i] : values[i];
        peak = value > peak ? value : peak;
      }
      run->peak16 = peak;
      result = ebur128_add_frames_short(run->meter, values, (size_t)chunk->frames);
    } else {
      samples.resize(count);
      pcmToFloat(run->format, chunk->bytes.data(), chunk->frames, samples.data());
      for (size_t i = 0; i < count; ++i) {
        const int32_t value = (int32_t)fabsf(samples[i] * 32768.0f);
        run->peak16 = value > run->peak16 ? value : run->peak16;
      }
      result = ebur128_add_frames_float(run->meter, samples.data(), (size_t)chunk->frames);
    }
    errno = 0;
    if (run->spool && fwrite(chunk->bytes.data(), frameSize, (size_t)chunk->frames, run->spool) !=
                          (size_t)chunk->frames)
      run->error = spoolError("kept");
    else if (result != EBUR128_SUCCESS)
      run->error = "the loudness meter ran out of memory";
    if (!run->error.empty()) {
      run->freeChunks.cancel();
      run->fullChunks.cancel();
      return;
    }
    if (!run->freeChunks.push(chunk)) return;
  }
}

MeterRun* startMeterRun(const PcmFormat& format, FILE* spool, std::string* error) {
  MeterRun* run = new MeterRun;
  run->format = format;
  run->spool = spool;
  run->meter = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, EBUR128_MODE_I);
  if (!run->meter) {
    delete run;
    *error = "the loudness meter cannot measure " + std::to_string(format.channels) +
             " channel(s) at " + std::to_string(format.sampleRate) + " Hz";
    return nullptr;
  }
  for (BlockBatch& chunk : run->chunks) run->freeChunks.push(&chunk);
  run->thread = std::thread(meterMain, run);
  return run;
}

bool meterFrames(MeterRun* run, const void* pcm, int32_t frames, std::string* error) {
  BlockBatch* chunk = run->freeChunks.pop();
  if (!chunk) return fail(error, run->error.empty() ? "the loudness meter stopped" : run->error);
  const size_t bytes = (size_t)frames * (size_t)frameBytes(run->format);
  if (chunk->bytes.size() < bytes) chunk->bytes.resize(bytes);
  memcpy(chunk->bytes.data(), pcm, bytes);
  chunk->frames = frames;
  if (!run->fullChunks.push(chunk)) return fail(error, run->error);
  return true;
}

// Ends the run (cancelled: at once, its result dropped); false with the thread's failure.
bool finishMeterRun(MeterRun* run, bool cancelled, double* lufs, double* peak, std::string* error) {
  if (cancelled) run->fullChunks.cancel();
  run->fullChunks.close();
  run->thread.join();
  bool good = run->error.empty();
  if (!good) *error = run->error;
  *lufs = -INFINITY;
  if (good && ebur128_loudness_global(run->meter, lufs) != EBUR128_SUCCESS) *lufs = -INFINITY;
  *peak = run->peak16 / 32768.0;
  ebur128_destroy(&run->meter);
  delete run;
  return good;
}


// A temporary file that no other process can have opened, gone from the folder at once.
FILE* makeSpool(std::string* error) {
  const char* folder = getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/plivox-levelled-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    fail(error, spoolError("kept"));
    return nullptr;
  }
  unlink(name.data());
  FILE* spool = fdopen(fd, "w+b");
  if (!spool) {
    fail(error, spoolError("kept"));
    close(fd);
    return nullptr;
  }
  setvbuf(spool, nullptr, _IOFBF, spoolBufferBytes);
  return spool;
}

// Rewinds the spool and starts the second pass's stage at `gain`.
bool startSecondPass(LoudnessTarget* target, double gain, std::string* error) {
  if (fseeko(target->spool, 0, SEEK_SET) != 0) return fail(error, spoolError("read back"));
  startCeilingStage(&target->stage, target->format, gain, target->ceilingDbtp, target->dither);
  target->flushed = false;
  return true;
}

// The spool through the stage: up to maxFrames frames (at least the latency) into `pcm`; 0
// at the end, -1 when the spool cannot be read.
int32_t stagedFrames(LoudnessTarget* target, void* pcm, int32_t maxFrames, std::string* error) {
  const int32_t size = frameBytes(target->format);
  const int32_t want = maxFrames - ceilingStageLatencyFrames(&target->stage);
  for (;;) {
    errno = 0;
    size_t got = fread(pcm, (size_t)size, (size_t)(want > 0 ? want : 1), target->spool);
    if (got == 0 && ferror(target->spool)) {
      *error = spoolError("read back");
      return -1;
    }
    if (got == 0) {
      if (target->flushed) return 0;
      target->flushed = true;
      return flushCeilingStage(&target->stage, pcm);
    }
    int32_t out = runCeilingStage(&target->stage, pcm, (int32_t)got);
    if (out > 0) return out;
  }
}

// The integrated loudness of the second pass at `gain`, as it would be written; its frames
// are kept in target->limited, to be written as they are if this trial is the one.
bool trialLufs(LoudnessTarget* target, double gain, double* lufs, std::string* error) {
  if (!startSecondPass(target, gain, error)) return false;
  if (!target->limited && !(target->limited = makeSpool(error))) return false;
  if (fseeko(target->limited, 0, SEEK_SET) != 0) return fail(error, spoolError("kept"));
  MeterRun* run = startMeterRun(target->format, target->limited, error);
  if (!run) return false;
  const int32_t room = chunkFrames + ceilingStageLatencyFrames(&target->stage);
  std::vector<uint8_t> pcm((size_t)room * (size_t)frameBytes(target->format));
  bool good = true;
  for (;;) {
    int32_t got = stagedFrames(target, pcm.data(), room, error);
    if (got < 0 || (got > 0 && !meterFrames(run, pcm.data(), got, error))) {
      good = false;
      break;
    }
    if (got == 0) break;
  }
  double peak = 0;
  std::string meterError;
  if (!finishMeterRun(run, !good, lufs, &peak, &meterError) && good) {
    *error = meterError;
    good = false;
  }
  errno = 0;
  if (good && fflush(target->limited) != 0) return fail(error, spoolError("kept"));
  return good;
}

}  // namespace

bool openLoudnessTarget(LoudnessTarget* target, const PcmFormat& format, double targetLufs,
                        double ceilingDbtp, bool dither, std::string* error) {
  *target = LoudnessTarget{};
  target->format = format;
  target->targetLufs = targetLufs;
  target->ceilingDbtp = ceilingDbtp;
  target->dither = dither;
  target->spool = makeSpool(error);
  if (!target->spool) return false;
  target->metering = startMeterRun(format, target->spool, error);
  if (!target->metering) {
    closeLoudnessTarget(target);
    return false;
  }
  return true;
}

bool addFirstPassFrames(LoudnessTarget* target, const void* pcm, int32_t frames,
                        std::string* error) {
  return meterFrames(target->metering, pcm, frames, error);
}

bool finishFirstPass(LoudnessTarget* target, const std::string& name, std::string* error) {
  MeterRun* run = target->metering;
  target->metering = nullptr;
  if (!finishMeterRun(run, false, &target->levelledLufs, &target->levelledPeak, error)) return false;
  errno = 0;
  if (fflush(target->spool) != 0) return fail(error, spoolError("kept"));
  if (!isfinite(target->levelledLufs))
    return fail(error, name + ": too short or too quiet to measure its loudness (under 0.4 s, "
                              "or all below -70 LUFS); nothing written for --target");
  double gain = pow(10.0, (target->targetLufs - target->levelledLufs) / 20.0);
  double lufs = target->targetLufs;
  // Where no sample comes near the ceiling the limiter cannot act, and the static gain alone
  // gives the target; else each trial corrects the gain by what the limiter took off the last.
  if (gain * target->levelledPeak <= limiterQuietPeak(target->ceilingDbtp)) {
    target->gain = gain;
    target->outputLufs = lufs;
    return startSecondPass(target, gain, error);
  }
  for (int trial = 0; trial < maxTrials; ++trial) {
    if (!trialLufs(target, gain, &lufs, error)) return false;
    if (fabs(lufs - target->targetLufs) <= targetToleranceLu || !isfinite(lufs)) break;
    gain *= pow(10.0, (target->targetLufs - lufs) / 20.0);
  }
  if (!(fabs(lufs - target->targetLufs) <= targetToleranceLu)) {
    char text[200];
    snprintf(text, sizeof text,
             ": %.1f LUFS is out of reach under a ceiling of %.1f dBTP (the limiter holds it at "
             "%.1f LUFS); nothing written",
             target->targetLufs, target->ceilingDbtp, lufs);
    return fail(error, name + text);
  }
  // The stage holds the gain of the last trial, whose loudness was just judged, and the
  // trial's frames are what the second pass writes.
  target->gain = target->stage.gain;
  target->outputLufs = lufs;
  target->fromLimited = true;
  if (fseeko(target->limited, 0, SEEK_SET) != 0) return fail(error, spoolError("read back"));
  return true;
}

int32_t readSecondPass(LoudnessTarget* target, void* pcm, int32_t maxFrames, std::string* error) {
  if (!target->fromLimited) return stagedFrames(target, pcm, maxFrames, error);
  errno = 0;
  size_t got = fread(pcm, (size_t)frameBytes(target->format), (size_t)maxFrames, target->limited);
  if (got == 0 && ferror(target->limited)) {
    *error = spoolError("read back");
    return -1;
  }
  return (int32_t)got;
}

void closeLoudnessTarget(LoudnessTarget* target) {
  if (target->metering) {
    double lufs, peak;
    std::string ignored;
    finishMeterRun(target->metering, true, &lufs, &peak, &ignored);
  }
  if (target->spool) fclose(target->spool);
  if (target->limited) fclose(target->limited);
  *target = LoudnessTarget{};
}
