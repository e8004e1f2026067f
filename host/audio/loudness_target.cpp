// The two passes of `--target` (loudness_target.h): the spool, the first pass's meter, the
// search through trials that settles the gain, and the second pass. Runs on render's levelling
// thread and on the meter's and the trials' threads that it starts and joins.
#include "loudness_target.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gated_loudness.h"

namespace {

const size_t spoolBufferBytes = 1 << 20;
const int maxTrials = 40;  // a bound that a monotonic loudness never comes near

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

std::string spoolError(const char* what) {
  return std::string("the levelled first pass cannot be ") + what + " in the temporary folder: " +
         strerror(errno ? errno : EIO);
}

std::string meterError(const PcmFormat& format) {
  return "the loudness meter cannot measure " + std::to_string(format.channels) + " channel(s) at " +
         std::to_string(format.sampleRate) + " Hz";
}

// The first pass's meter threads: the cores beside the levelling's three, two to eight (the
// meter is slower than the leveller; its sums do not depend on how many measure).
int meterThreads(void) {
  return std::max(2, std::min(8, (int)std::thread::hardware_concurrency() - 3));
}
const int32_t partReadFrames = 65536;

// One part of a spool for one thread: frames [first, end) measured by a meter of its own
// from meterFrom on; a trial's part first runs them through a stage of its own (started
// early enough to be settled at `first`) and writes its output frames at their places in `out`.
struct SpoolPart {
  int in = -1, out = -1;           // file descriptors; out -1: measure the input as it is
  PcmFormat format{};
  int64_t meterFrom = 0, first = 0, end = 0, total = 0;
  double gain = 1.0, ceilingDbtp = 0.0;
  bool dither = false;
  BlockMeter meter;
  int32_t peak16 = 0;              // the largest sample measured, on the 16-bit scale (first pass)
  bool failed = false;
};

// Frames [first, end) of a spool in parts on the meter's 100 ms grid (`hop` frames), each
// meter started 300 ms before its seam: so it measures the three 400 ms blocks that straddle
// the seam, the part before ends with the block that ends there, and together the parts hold
// every block of the whole, once.
void layPart(SpoolPart* part, int64_t first, int64_t end, int64_t hop) {
  part->first = first;
  part->end = end;
  part->meterFrom = std::max<int64_t>(0, first - 3 * hop);
}

void measure(SpoolPart* part, const void* pcm, int32_t frames, std::vector<float>* samples) {
  const size_t count = (size_t)frames * (size_t)part->format.channels;
  bool added;
  // Only the first pass's peak is read (whether a trial is needed): a trial's part (one
  // with an output) leaves it.
  const bool peaks = part->out < 0;
  if (part->format.bitsPerSample == 16) {
    const int16_t* values = (const int16_t*)pcm;
    int32_t peak = part->peak16;
    for (size_t i = 0; peaks && i < count; ++i) {
      const int32_t value = values[i] < 0 ? -(int32_t)values[i] : values[i];
      peak = value > peak ? value : peak;
    }
    part->peak16 = peak;
    added = addBlockFramesShort(&part->meter, values, frames);
  } else {
    samples->resize(count);
    pcmToFloat(part->format, pcm, frames, samples->data());
    for (size_t i = 0; peaks && i < count; ++i)
      part->peak16 = std::max(part->peak16, (int32_t)fabsf((*samples)[i] * 32768.0f));
    added = addBlockFramesFloat(&part->meter, samples->data(), frames);
  }
  if (!added) part->failed = true;
}

// The frames [at, at + frames): those from meterFrom to the part's end are measured, and a
// trial's from its first frame on are written.
void keepFrames(SpoolPart* part, const uint8_t* pcm, int64_t at, int32_t frames,
                std::vector<float>* samples) {
  const size_t frameSize = (size_t)frameBytes(part->format);
  const int64_t to = std::min(at + frames, part->end);
  const int64_t measured = std::max(at, part->meterFrom), written = std::max(at, part->first);
  if (measured < to)
    measure(part, pcm + (size_t)(measured - at) * frameSize, (int32_t)(to - measured), samples);
  if (part->out < 0 || written >= to) return;
  const size_t size = (size_t)(to - written) * frameSize;
  if (pwrite(part->out, pcm + (size_t)(written - at) * frameSize, size,
             (off_t)(written * (int64_t)frameSize)) != (ssize_t)size)
    part->failed = true;
}

void runPart(SpoolPart* part) {
  const size_t frameSize = (size_t)frameBytes(part->format);
  std::vector<float> samples;
  CeilingStage stage;
  const bool staged = part->out >= 0;
  int64_t at = part->meterFrom, readEnd = part->end;
  if (staged) {
    startCeilingStage(&stage, part->format, part->gain, part->ceilingDbtp, part->dither);
    at = std::min(part->meterFrom, ceilingStageSettledFrom(&stage, part->first));
    startCeilingStageAt(&stage, part->format, part->gain, part->ceilingDbtp, part->dither, at);
    readEnd = std::min(part->total, part->end + ceilingStageLatencyFrames(&stage));
  }
  const int32_t room = partReadFrames + ceilingStageLatencyFrames(&stage);
  std::vector<uint8_t> bytes((size_t)room * frameSize);
  int64_t outAt = at;  // the index of the stage's next output frame
  while (at < readEnd && !part->failed) {
    const int32_t want = (int32_t)std::min<int64_t>(partReadFrames, readEnd - at);
    const size_t size = (size_t)want * frameSize;
    if (pread(part->in, bytes.data(), size, (off_t)(at * (int64_t)frameSize)) != (ssize_t)size) {
      part->failed = true;
      return;
    }
    at += want;
    if (!staged) {
      keepFrames(part, bytes.data(), at - want, want, &samples);
      continue;
    }
    const int32_t out = runCeilingStage(&stage, bytes.data(), want);
    keepFrames(part, bytes.data(), outAt, out, &samples);
    outAt += out;
  }
  if (staged && readEnd == part->total && !part->failed) {
    const int32_t out = flushCeilingStage(&stage, bytes.data());
    keepFrames(part, bytes.data(), outAt, out, &samples);
  }
}

}  // namespace

int trialPartsFor(const PcmFormat& format, int64_t frames) {
  return frames < 60LL * format.sampleRate ? 1 : trialParts;
}

// The limiter and the meter are slower than the leveller, so the parts run side by side, as
// many at a time as there are cores; the layout, and so every byte, depends on `parts` alone.
bool runTrial(FILE* in, FILE* out, const PcmFormat& format, int64_t frames, double gain,
              double ceilingDbtp, bool dither, int parts, double* lufs, std::string* error) {
  errno = 0;
  if (fflush(in) != 0) return fail(error, spoolError("kept"));
  const int64_t hop = (format.sampleRate + 5) / 10;  // libebur128's 100 ms
  std::vector<SpoolPart> part((size_t)parts);
  bool good = true;
  for (int i = 0; i < parts; ++i) {
    part[i].in = fileno(in);
    part[i].out = fileno(out);
    part[i].format = format;
    layPart(&part[i], frames * i / parts / hop * hop,
            i + 1 == parts ? frames : frames * (i + 1) / parts / hop * hop, hop);
    part[i].total = frames;
    part[i].gain = gain;
    part[i].ceilingDbtp = ceilingDbtp;
    part[i].dither = dither;
    if (!openBlockMeter(&part[i].meter, format)) good = false;
  }
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < parts;) runPart(&part[i]);
  };
  std::vector<std::thread> threads;
  const int cores = std::max(1, (int)std::thread::hardware_concurrency());
  if (good)
    for (int i = 0; i < std::min(cores, parts); ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  GatedLoudness blocks;
  bool measured = true;
  for (SpoolPart& one : part) {
    measured = measured && one.meter.state;
    good = good && !one.failed;
    addGatedLoudness(&blocks, one.meter.blocks);
    closeBlockMeter(&one.meter);
  }
  if (!measured) return fail(error, meterError(format));
  if (!good) return fail(error, spoolError("read back"));
  *lufs = gatedLoudnessLufs(blocks);
  return true;
}

// The first pass's meter: while the levelled frames go into the spool, threads measure it in
// segments of segmentHops 100 ms hops (10 s) as each segment is complete, each with a meter
// of its own started 300 ms before its seam (layPart), whose blocks join the sum as the
// segment ends: so that only the last segment is left to measure when the pass ends. Its
// fields are under `lock`.
struct FirstPassMeter {
  std::mutex lock;
  std::condition_variable changed;
  int64_t spooled = 0;       // frames in the spool that the threads may read
  bool ended = false;        // the pass is over: `spooled` is the whole
  bool cancelled = false;
  int64_t nextSegment = 0;   // the next one for a thread to take
  GatedLoudness blocks;      // of the segments measured
  int32_t peak16 = 0;
  bool failed = false;
  std::vector<std::thread> threads;
  PcmFormat format{};
  int fd = -1;
};

namespace {

const int64_t segmentHops = 100;

void firstPassMain(FirstPassMeter* meter) {
  const int64_t hop = (meter->format.sampleRate + 5) / 10;
  const int64_t segment = segmentHops * hop;
  for (;;) {
    SpoolPart part;
    {
      std::unique_lock<std::mutex> hold(meter->lock);
      // A whole segment, or at the end what is left of one.
      meter->changed.wait(hold, [&] {
        return meter->cancelled || meter->ended || (meter->nextSegment + 1) * segment <= meter->spooled;
      });
      if (meter->cancelled || meter->nextSegment * segment >= meter->spooled) return;
      part.in = meter->fd;
      part.format = meter->format;
      const int64_t first = meter->nextSegment * segment;
      layPart(&part, first, std::min(first + segment, meter->spooled), hop);
      part.total = part.end;
      ++meter->nextSegment;
    }
    if (openBlockMeter(&part.meter, part.format)) runPart(&part);
    else part.failed = true;
    std::lock_guard<std::mutex> hold(meter->lock);
    addGatedLoudness(&meter->blocks, part.meter.blocks);
    meter->peak16 = std::max(meter->peak16, part.peak16);
    meter->failed = meter->failed || part.failed;
    closeBlockMeter(&part.meter);
  }
}

// Ends the meter's threads; with `lufs`, the sum of their blocks. false if a part failed.
bool finishFirstPassMeter(FirstPassMeter* meter, bool cancel, double* lufs, double* peak) {
  {
    std::lock_guard<std::mutex> hold(meter->lock);
    meter->ended = true;
    meter->cancelled = cancel;
  }
  meter->changed.notify_all();
  for (std::thread& thread : meter->threads) thread.join();
  const bool good = !meter->failed;
  if (lufs) {
    *lufs = good ? gatedLoudnessLufs(meter->blocks) : -INFINITY;
    *peak = meter->peak16 / 32768.0;
  }
  delete meter;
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

// A trial's gain in dB and the loudness it gave.
struct Trial {
  double db = 0.0;
  double lufs = -INFINITY;
};

// A trial at `db` into the scratch file; the nearest trial yet (`nearest`) keeps its frames in
// `limited`.
bool tryGain(LoudnessTarget* target, double db, Trial* trial, Trial* nearest, std::string* error) {
  if (!target->scratch && !(target->scratch = makeSpool(error))) return false;
  double lufs = -INFINITY;
  if (!runTrial(target->spool, target->scratch, target->format, target->spooledFrames,
                pow(10.0, db / 20.0), target->ceilingDbtp, target->dither,
                trialPartsFor(target->format, target->spooledFrames), &lufs, error))
    return false;
  ++target->trials;
  *trial = Trial{db, lufs};
  if (!target->limited || fabs(lufs - target->targetLufs) < fabs(nearest->lufs - target->targetLufs)) {
    std::swap(target->limited, target->scratch);
    *nearest = *trial;
  }
  return true;
}

bool settled(const LoudnessTarget* target, const Trial& trial) {
  return fabs(trial.lufs - target->targetLufs) <= targetSettledLu;
}

// The gain's search from the static gain `staticDb` (loudness_target.h); *nearest is the trial
// nearest the target, whose frames are in `limited`.
bool searchGain(LoudnessTarget* target, double staticDb, Trial* nearest, std::string* error) {
  const double goal = target->targetLufs, highestDb = staticDb + maxTargetBoostDb;
  Trial trial, previous, low, high;  // low under the goal, high over it
  bool haveLow = false, haveHigh = false;
  if (!tryGain(target, staticDb, &trial, nearest, error)) return false;
  // Outwards until the goal is bracketed: the secant through the last two trials (the first
  // step assumes a slope of 1, as if the limiter took nothing), a little beyond it so that
  // it brackets, at least the plain correction and at most four times the last step.
  double step = goal - trial.lufs;
  while (!settled(target, trial) && target->trials < maxTrials) {
    if (trial.lufs < goal) low = trial, haveLow = true;
    else high = trial, haveHigh = true;
    if (haveLow && haveHigh) break;
    if (trial.db >= highestDb || !isfinite(trial.lufs)) return true;  // the nearest it comes
    if (target->trials > 1) {
      const double slope = (trial.lufs - previous.lufs) / (trial.db - previous.db);
      const double need = goal - trial.lufs, plain = fabs(need), last = fabs(step);
      const double secant = slope > 0 ? 1.2 * fabs(need / slope) : 4 * last;
      step = copysign(std::min(std::max(secant, plain), 4 * last), need);
    }
    previous = trial;
    if (!tryGain(target, std::min(trial.db + step, highestDb), &trial, nearest, error)) return false;
  }
  // Inwards: the secant between the bracket's ends, kept off them by a tenth of the bracket,
  // and one halving instead after the same end has moved twice in a row (the secant's slow
  // side).
  bool halve = false, lastLow = trial.lufs < goal;
  int sameEnd = 1;
  while (haveLow && haveHigh && !settled(target, trial) && target->trials < maxTrials &&
         high.db - low.db > 1e-4) {
    const double width = high.db - low.db;
    double db = low.db + (goal - low.lufs) * width / (high.lufs - low.lufs);
    if (halve || !(db >= low.db + width / 10 && db <= high.db - width / 10)) db = low.db + width / 2;
    if (!tryGain(target, db, &trial, nearest, error)) return false;
    const bool isLow = trial.lufs < goal;
    sameEnd = isLow == lastLow ? sameEnd + 1 : 1;
    lastLow = isLow;
    halve = sameEnd >= 2 && !halve;
    if (isLow) low = trial;
    else high = trial;
  }
  return true;
}

}  // namespace

bool openLoudnessTarget(LoudnessTarget* target, const PcmFormat& format, double targetLufs,
                        double ceilingDbtp, double toleranceLu, bool dither, std::string* error) {
  *target = LoudnessTarget{};
  target->format = format;
  target->targetLufs = targetLufs;
  target->ceilingDbtp = ceilingDbtp;
  target->toleranceLu = toleranceLu;
  target->dither = dither;
  target->spool = makeSpool(error);
  if (!target->spool) return false;
  BlockMeter probe;
  const bool measurable = openBlockMeter(&probe, format);
  closeBlockMeter(&probe);
  if (!measurable) {
    closeLoudnessTarget(target);
    return fail(error, meterError(format));
  }
  FirstPassMeter* meter = new FirstPassMeter;
  meter->format = format;
  meter->fd = fileno(target->spool);
  for (int i = meterThreads(); i > 0; --i) meter->threads.emplace_back(firstPassMain, meter);
  target->firstPass = meter;
  return true;
}

bool addFirstPassFrames(LoudnessTarget* target, const void* pcm, int32_t frames,
                        std::string* error) {
  errno = 0;
  if (fwrite(pcm, (size_t)frameBytes(target->format), (size_t)frames, target->spool) != (size_t)frames)
    return fail(error, spoolError("kept"));
  target->spooledFrames += frames;
  // The meter's threads read the spool by its descriptor: what they may read is flushed.
  if (fflush(target->spool) != 0) return fail(error, spoolError("kept"));
  {
    std::lock_guard<std::mutex> hold(target->firstPass->lock);
    target->firstPass->spooled = target->spooledFrames;
  }
  target->firstPass->changed.notify_all();
  return true;
}

bool finishFirstPass(LoudnessTarget* target, const std::string& name, std::string* error) {
  FirstPassMeter* meter = target->firstPass;
  target->firstPass = nullptr;
  if (!finishFirstPassMeter(meter, false, &target->levelledLufs, &target->levelledPeak))
    return fail(error, spoolError("read back"));
  if (!isfinite(target->levelledLufs))
    return fail(error, name + ": too short or too quiet to measure its loudness (under 0.4 s, "
                              "or all below -70 LUFS); nothing written for --target");
  const double staticDb = target->targetLufs - target->levelledLufs;
  // Where no sample comes near the ceiling the limiter cannot act, and the static gain alone
  // gives the target; else the search.
  if (pow(10.0, staticDb / 20.0) * target->levelledPeak <= limiterQuietPeak(target->ceilingDbtp))
    return startSecondPass(target, pow(10.0, staticDb / 20.0), error);
  Trial nearest;
  if (!searchGain(target, staticDb, &nearest, error)) return false;
  const double off = fabs(nearest.lufs - target->targetLufs);
  char text[300];
  if (!(off <= target->toleranceLu)) {
    snprintf(text, sizeof text,
             ": %.1f LUFS is out of reach under a ceiling of %.1f dBTP (the nearest the limiter "
             "comes is %.1f LUFS, more than the tolerance of %.2g LU away); nothing written",
             target->targetLufs, target->ceilingDbtp, nearest.lufs, target->toleranceLu);
    return fail(error, name + text);
  }
  if (off > targetSettledLu) {
    snprintf(text, sizeof text,
             ": %.1f LUFS is out of reach under a ceiling of %.1f dBTP; written at %.2f LUFS, "
             "within the tolerance of %.2g LU",
             target->targetLufs, target->ceilingDbtp, nearest.lufs, target->toleranceLu);
    target->warning = name + text;
  }
  // The nearest trial's frames are what the second pass writes.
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
  if (target->firstPass) finishFirstPassMeter(target->firstPass, true, nullptr, nullptr);
  if (target->spool) fclose(target->spool);
  if (target->limited) fclose(target->limited);
  if (target->scratch) fclose(target->scratch);
  *target = LoudnessTarget{};
}
