// The two passes of `--target` (loudness_target.h): the spool, the first pass's meter, the
// trials that settle the gain, and the second pass. Runs on render's levelling thread and on the
// meter's and the trials' threads that it starts and joins.
#include "loudness_target.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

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

const int meterThreads = 4;   // the first pass's, beside the levelling's three
const int maxTrialParts = 8;  // a trial's threads, as many as the machine has cores
const int32_t partReadFrames = 65536;
// A trial's part starts its limiter this long before its first frame, so that at the seam
// the limiter's state is the one it would have had (its release, 150 ms, long settled).
const int32_t prerollMs = 1000;

// One part of a spool for one thread: frames [first, end) measured by a state of its own
// from meterFrom on; a trial's part first runs them through a stage of its own and writes its
// output frames at their places in `out`.
struct SpoolPart {
  int in = -1, out = -1;           // file descriptors; out -1: measure the input as it is
  PcmFormat format{};
  int64_t meterFrom = 0, first = 0, end = 0, total = 0;
  double gain = 1.0, ceilingDbtp = 0.0;
  bool dither = false;
  ebur128_state* state = nullptr;
  int32_t peak16 = 0;              // the largest sample measured, on the 16-bit scale
  bool failed = false;
};

void measure(SpoolPart* part, const void* pcm, int32_t frames, std::vector<float>* samples) {
  const size_t count = (size_t)frames * (size_t)part->format.channels;
  int result;
  if (part->format.bitsPerSample == 16) {
    const int16_t* values = (const int16_t*)pcm;
    int32_t peak = part->peak16;
    for (size_t i = 0; i < count; ++i) {
      const int32_t value = values[i] < 0 ? -(int32_t)values[i] : values[i];
      peak = value > peak ? value : peak;
    }
    part->peak16 = peak;
    result = ebur128_add_frames_short(part->state, values, (size_t)frames);
  } else {
    samples->resize(count);
    pcmToFloat(part->format, pcm, frames, samples->data());
    for (size_t i = 0; i < count; ++i)
      part->peak16 = std::max(part->peak16, (int32_t)fabsf((*samples)[i] * 32768.0f));
    result = ebur128_add_frames_float(part->state, samples->data(), (size_t)frames);
  }
  if (result != EBUR128_SUCCESS) part->failed = true;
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
    at = std::max<int64_t>(0, part->first - (int64_t)prerollMs * part->format.sampleRate / 1000);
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

// A trial: the integrated loudness of the first `frames` frames of `in` through the second
// pass's stage at `gain`, written into `out`. The limiter and libebur128's meter are slower
// than the leveller, so the frames are cut into parts (one per core, up to maxTrialParts),
// each run on a thread with a stage and a state of its own, and the states are summed by
// ebur128_loudness_global_multiple. Seams lie on the meter's 100 ms grid, and each part's
// state starts 300 ms before its seam: so it measures the three 400 ms blocks that straddle
// the seam, the part before ends with the block that ends there, and together the states hold
// every block of the whole, once. Files under a minute are measured whole.
bool measureParts(FILE* in, FILE* out, const PcmFormat& format, int64_t frames, double gain,
                  const LoudnessTarget* target, double* lufs, std::string* error) {
  errno = 0;
  if (fflush(in) != 0) return fail(error, spoolError("kept"));
  const int cores = (int)std::thread::hardware_concurrency();
  const int parts = frames < 60LL * format.sampleRate ? 1 : std::max(1, std::min(cores, maxTrialParts));
  const int64_t hop = (format.sampleRate + 5) / 10;  // libebur128's 100 ms
  SpoolPart part[maxTrialParts];
  std::vector<std::thread> threads;
  bool good = true;
  for (int i = 0; i < parts; ++i) {
    part[i].in = fileno(in);
    part[i].out = fileno(out);
    part[i].format = format;
    part[i].first = frames * i / parts / hop * hop;
    part[i].end = i + 1 == parts ? frames : frames * (i + 1) / parts / hop * hop;
    part[i].meterFrom = std::max<int64_t>(0, part[i].first - 3 * hop);
    part[i].total = frames;
    part[i].gain = gain;
    part[i].ceilingDbtp = target->ceilingDbtp;
    part[i].dither = target->dither;
    part[i].state = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, EBUR128_MODE_I);
    if (!part[i].state) good = false;
  }
  if (good)
    for (int i = 0; i < parts; ++i) threads.emplace_back(runPart, &part[i]);
  for (std::thread& thread : threads) thread.join();
  std::vector<ebur128_state*> states;
  for (int i = 0; i < parts; ++i) {
    good = good && !part[i].failed;
    if (part[i].state) states.push_back(part[i].state);
  }
  *lufs = -INFINITY;
  if (good && ebur128_loudness_global_multiple(states.data(), states.size(), lufs) != EBUR128_SUCCESS)
    *lufs = -INFINITY;
  for (ebur128_state* state : states) ebur128_destroy(&state);
  if (!good) {
    if (states.size() < (size_t)parts)
      return fail(error, "the loudness meter cannot measure " + std::to_string(format.channels) +
                             " channel(s) at " + std::to_string(format.sampleRate) + " Hz");
    return fail(error, spoolError("read back"));
  }
  return true;
}

}  // namespace

// The first pass's meter: while the levelled frames go into the spool, threads measure it in
// segments of segmentHops 100 ms hops (about 30 s) as each segment is complete, each with a
// state of its own started 300 ms before its seam (as in measureParts), so that only the last
// segment is left to measure when the pass ends. Its fields are under `lock`.
struct FirstPassMeter {
  std::mutex lock;
  std::condition_variable changed;
  int64_t spooled = 0;       // frames in the spool that the threads may read
  bool ended = false;        // the pass is over: `spooled` is the whole
  bool cancelled = false;
  int64_t nextSegment = 0;   // the next one for a thread to take
  std::vector<SpoolPart> parts;  // one per segment taken, in order
  std::vector<std::thread> threads;
  PcmFormat format{};
  int fd = -1;
};

namespace {

const int64_t segmentHops = 300;

void firstPassMain(FirstPassMeter* meter) {
  const int64_t hop = (meter->format.sampleRate + 5) / 10;
  const int64_t segment = segmentHops * hop;
  for (;;) {
    SpoolPart part;
    size_t slot;
    {
      std::unique_lock<std::mutex> hold(meter->lock);
      // A whole segment, or at the end what is left of one.
      meter->changed.wait(hold, [&] {
        return meter->cancelled || meter->ended || (meter->nextSegment + 1) * segment <= meter->spooled;
      });
      if (meter->cancelled || meter->nextSegment * segment >= meter->spooled) return;
      part.in = meter->fd;
      part.format = meter->format;
      part.first = meter->nextSegment * segment;
      part.end = std::min(part.first + segment, meter->spooled);
      part.total = part.end;
      part.meterFrom = std::max<int64_t>(0, part.first - 3 * hop);
      part.state = ebur128_init((unsigned)part.format.channels, (unsigned long)part.format.sampleRate, EBUR128_MODE_I);
      if (!part.state) part.failed = true;
      slot = meter->parts.size();
      meter->parts.push_back(part);
      ++meter->nextSegment;
    }
    if (!part.failed) runPart(&part);
    std::lock_guard<std::mutex> hold(meter->lock);
    meter->parts[slot] = part;
  }
}

// Ends the meter's threads; with `lufs`, sums their states. false if a part failed.
bool finishFirstPassMeter(FirstPassMeter* meter, bool cancel, double* lufs, double* peak) {
  {
    std::lock_guard<std::mutex> hold(meter->lock);
    meter->ended = true;
    meter->cancelled = cancel;
  }
  meter->changed.notify_all();
  for (std::thread& thread : meter->threads) thread.join();
  std::vector<ebur128_state*> states;
  bool good = true;
  int32_t peak16 = 0;
  for (SpoolPart& part : meter->parts) {
    good = good && !part.failed;
    peak16 = std::max(peak16, part.peak16);
    if (part.state) states.push_back(part.state);
  }
  if (lufs) {
    *lufs = -INFINITY;
    if (good && !states.empty() &&
        ebur128_loudness_global_multiple(states.data(), states.size(), lufs) != EBUR128_SUCCESS)
      *lufs = -INFINITY;
    *peak = peak16 / 32768.0;
  }
  for (ebur128_state* state : states) ebur128_destroy(&state);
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

// The integrated loudness of the second pass at `gain`, as it would be written; its frames
// are kept in target->limited, to be written as they are if this trial is the one.
bool trialLufs(LoudnessTarget* target, double gain, double* lufs, std::string* error) {
  if (!target->limited && !(target->limited = makeSpool(error))) return false;
  return measureParts(target->spool, target->limited, target->format, target->spooledFrames, gain,
                      target, lufs, error);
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
  ebur128_state* probe = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, EBUR128_MODE_I);
  if (!probe) {
    closeLoudnessTarget(target);
    return fail(error, "the loudness meter cannot measure " + std::to_string(format.channels) +
                           " channel(s) at " + std::to_string(format.sampleRate) + " Hz");
  }
  ebur128_destroy(&probe);
  FirstPassMeter* meter = new FirstPassMeter;
  meter->format = format;
  meter->fd = fileno(target->spool);
  for (int i = 0; i < meterThreads; ++i) meter->threads.emplace_back(firstPassMain, meter);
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
  double gain = pow(10.0, (target->targetLufs - target->levelledLufs) / 20.0);
  // Where no sample comes near the ceiling the limiter cannot act, and the static gain alone
  // gives the target; else each trial corrects the gain by what the limiter took off the last.
  if (gain * target->levelledPeak <= limiterQuietPeak(target->ceilingDbtp))
    return startSecondPass(target, gain, error);
  double lufs = -INFINITY;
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
  // The last trial's loudness was just judged: its frames are what the second pass writes.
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
  *target = LoudnessTarget{};
}
