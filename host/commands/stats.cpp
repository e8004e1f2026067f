// `plivox stats`: the loudness of a span of a file, as RMS and peak in dBFS, where 0 dBFS is
// the RMS of a full-scale square wave (a full-scale sine reads -3.01 dBFS), over all channels
// together; and, where libebur128 is built in, as EBU R128 integrated loudness, loudness range
// and true peak, with --curve the short-term loudness every 100 ms as CSV. 8-bit samples are
// measured about their midpoint 128, on the 16-bit scale. --json prints the same figures, as
// rounded in the text, as one JSON object (a level of silence, -inf, as null). Where the
// loudness meter is built in and the file can be read at any place, a span of a minute or
// more is measured in parts on threads of their own (one per core, up to maxParts; the
// environment's PLIVOX_STATS_PARTS sets the count, for the tests) and combined into the
// figures of one pass (loudness.h says how); a stream, or a file that reads short, is
// measured in one pass.
// The figures reach standard output or the run fails (standard_output.h).
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "system_reason.h"
#include "audio_source.h"
#include "commands.h"
#include "file_names.h"
#include "output_target.h"
#include "standard_output.h"

#ifdef PLIVOX_LOUDNESS
#include "loudness.h"
#endif

namespace {

const int32_t curveStepsPerSecond = 10;   // one short-term value every 100 ms
const int32_t shortTermSeconds = 3;       // the short-term window: the curve starts once it is full

double toDbfs(double level) { return level > 0 ? 20.0 * log10(level) : -INFINITY; }

// The sum of squares is kept exact, in two 64-bit words (a block's sum fits one), so that
// parts add up to the figure of one pass whatever the order.
struct Levels {
  uint64_t squaresLow = 0, squaresHigh = 0;
  int32_t peak = 0;
  int64_t values = 0;
};

void addSquares(Levels* levels, uint64_t low, uint64_t high) {
  const uint64_t before = levels->squaresLow;
  levels->squaresLow += low;
  levels->squaresHigh += high + (levels->squaresLow < before ? 1 : 0);
}

// The span's samples, widened to 16 bits, into the RMS and peak sums.
void addLevels(Levels* levels, const int16_t* samples, int32_t count) {
  uint64_t squares = 0;
  int32_t peak = levels->peak;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = samples[i];
    squares += (uint64_t)((int64_t)v * v);
    peak = std::max(peak, v < 0 ? -v : v);
  }
  addSquares(levels, squares, 0);
  levels->peak = peak;
  levels->values += count;
}

void addLevelsOf(Levels* levels, const Levels& part) {
  addSquares(levels, part.squaresLow, part.squaresHigh);
  levels->peak = std::max(levels->peak, part.peak);
  levels->values += part.values;
}

double rmsOf(const Levels& levels) {
  if (levels.values == 0) return 0.0;
  const double squares = (double)levels.squaresHigh * 18446744073709551616.0 + (double)levels.squaresLow;
  return sqrt(squares / (double)levels.values) / 32768.0;
}

// The CSV goes where an output file goes (output_target.h): whole or not at all, "-" for
// standard output.
struct Curve {
  FILE* file = nullptr;
  OutputTarget target;
};

bool openCurve(const std::string& name, Curve* curve, std::string* error) {
  if (!prepareOutputTarget(name, &curve->target, error)) return false;
  curve->file = curve->target.toStandardOutput ? stdout : openFile(curve->target.writePath, "w");
  if (!curve->file) {
    *error = "cannot create " + name;
    discardOutputTarget(curve->target);
    return false;
  }
  fputs("time_s,short_term_lufs\n", curve->file);
  return true;
}

// Puts the CSV in place when `keep`, else removes it; false when it could not be written.
bool closeCurve(Curve* curve, bool keep, std::string* error) {
  if (!curve->file) return true;
  errno = 0;
  bool written = !ferror(curve->file);
  if (curve->file == stdout) written = fflush(stdout) == 0 && written;
  else written = fclose(curve->file) == 0 && written;
  const int failure = errno ? errno : EIO;
  curve->file = nullptr;
  if (keep && written) return commitOutputTarget(curve->target, error);
  discardOutputTarget(curve->target);
  if (keep) *error = "cannot write " + curve->target.name + ": " + systemReason(failure);
  return !keep;
}

// A figure as JSON: the text's rounding, or null where there is no finite value.
std::string jsonNumber(double value, int decimals) {
  if (!isfinite(value)) return "null";
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const int maxParts = 8;
const int64_t minimumPartSeconds = 10;  // shorter spans are measured whole

// One part of the span, frames [first, end), measured by one thread from its own source
// (reading from where its meter needs the frames); the curve's lines kept for the end.
struct StatsPart {
  AudioSource* source = nullptr;
  PcmFormat format{};
  int64_t first = 0, end = 0, readFrom = 0, readTo = 0;
  int64_t done = 0;               // frames of the part measured
  bool toEnd = false;             // the span runs to the file's end: read once more there
  Levels levels;
#ifdef PLIVOX_LOUDNESS
  LoudnessMeter meter;
#endif
  bool curve = false;
  int64_t spanStart = 0;          // for the curve's times
  std::string curveLines;
  bool failed = false;
  std::string error;
};

// The part's frames, in blocks that end at every 100 ms step of the span (so that the
// curve can be read there) and at the part's end.
void measurePart(StatsPart* part) {
  const PcmFormat& format = part->format;
  std::vector<uint8_t> bytes((size_t)format.sampleRate * (size_t)frameBytes(format));
  std::vector<int16_t> samples((size_t)format.sampleRate * (size_t)format.channels);
  int64_t at = part->readFrom;
  int64_t step = at * curveStepsPerSecond / format.sampleRate;
  while (at < part->readTo) {
    int64_t stepEnd = step * format.sampleRate / curveStepsPerSecond;
    if (stepEnd <= at) {
      ++step;
      continue;
    }
    stepEnd = std::min(part->readTo, stepEnd);
    if (at < part->end && stepEnd > part->end) stepEnd = part->end;
    const int32_t want = (int32_t)(stepEnd - at);
    const int32_t got = readFrames(part->source, bytes.data(), want, &part->error);
    if (got < 0) {
      part->failed = true;
      return;
    }
    if (got == 0) break;
    const int32_t count = got * format.channels;
    for (int32_t i = 0; i < count; ++i)
      samples[(size_t)i] = format.bitsPerSample == 8
                               ? (int16_t)(((int32_t)bytes[(size_t)i] - 128) * 256)
                               : ((const int16_t*)bytes.data())[i];
    const int64_t ownFrom = std::max(at, part->first), ownTo = std::min(at + got, part->end);
    if (ownTo > ownFrom) {
      addLevels(&part->levels, samples.data() + (ownFrom - at) * format.channels,
                (int32_t)((ownTo - ownFrom) * format.channels));
      part->done += ownTo - ownFrom;
    }
#ifdef PLIVOX_LOUDNESS
    if (!addLoudnessFrames(&part->meter, at, samples.data(), (size_t)got, &part->error)) {
      part->failed = true;
      return;
    }
#endif
    at += got;
#ifdef PLIVOX_LOUDNESS
    if (part->curve && at == stepEnd && at > part->first && at <= part->end &&
        at == step * format.sampleRate / curveStepsPerSecond &&
        at >= (int64_t)shortTermSeconds * format.sampleRate) {
      char line[64];
      snprintf(line, sizeof line, "%.1f,%.2f\n", (double)(part->spanStart + at) / format.sampleRate,
               shortTermLufs(&part->meter));
      part->curveLines += line;
    }
#endif
  }
  // A cut or streamed file is measured up to its break, as play and render play it, and says
  // so; a span that runs to the end of the file reads once more, so that the reader sees the end.
  if (part->toEnd && at == part->readTo && readFrames(part->source, bytes.data(), 1, &part->error) < 0)
    part->failed = true;
}

// The number of parts for a span: one unless it can be read at any place and is long.
int partsFor(const AudioSource& source, const std::string& path, int64_t spanFrames) {
#ifdef PLIVOX_LOUDNESS
  if (source.totalFrames < 0 || path == "-") return 1;
  const char* forced = getenv("PLIVOX_STATS_PARTS");
  const int64_t longest = spanFrames / (minimumPartSeconds * source.format.sampleRate);
  int parts = (int)std::min<int64_t>(std::min<int64_t>(maxParts, std::thread::hardware_concurrency()), longest);
  if (forced && atoi(forced) > 0) parts = atoi(forced);
  return std::max(1, parts);
#else
  (void)source;
  (void)path;
  (void)spanFrames;
  return 1;
#endif
}

// Cuts the span into `count` parts (fewer where it is too short for them).
void planParts(const PcmFormat& format, int64_t spanFrames, int count, std::vector<StatsPart>* parts) {
  std::vector<int64_t> seams = {0};
  for (int i = 1; i < count; ++i) {
    const int64_t seam = spanFrames * i / count;
    if (seam > seams.back() && seam < spanFrames) seams.push_back(seam);
  }
  seams.push_back(spanFrames);
  parts->assign(seams.size() - 1, StatsPart{});
  for (size_t i = 0; i + 1 < seams.size(); ++i) {
    (*parts)[i].format = format;
    (*parts)[i].first = seams[i];
    (*parts)[i].end = seams[i + 1];
  }
}

}  // namespace

int runStats(const HostOptions& options, std::string* error) {
  AudioSource source;
  if (!openAudioSource(options.inputPath.c_str(), &source, error)) return exitFailure;
  const PcmFormat format = source.format;
  int64_t first = (int64_t)options.fromMs * format.sampleRate / 1000;
  // A stream of unknown length is read to its end.
  const int64_t length = source.totalFrames < 0 ? INT64_MAX : source.totalFrames;
  int64_t end = options.toMs < 0 ? length : (int64_t)options.toMs * format.sampleRate / 1000;
  if (end > length) end = length;
  if (first >= end) {
    *error = options.inputPath + ": the span from " + std::to_string(options.fromMs) +
             " ms is empty (the file lasts " +
             std::to_string(source.totalFrames * 1000 / format.sampleRate) + " ms)";
    closeAudioSource(&source);
    return exitFailure;
  }
  Curve curve;
  if (!options.curvePath.empty() && !openCurve(options.curvePath, &curve, error)) {
    closeAudioSource(&source);
    return exitFailure;
  }
  const int64_t spanFrames = end - first;
  const bool toEnd = end == length && length != INT64_MAX;
  std::vector<StatsPart> parts;
  std::vector<AudioSource> sources;
  int result = 0;
  // In parts where that can be; once more in one pass where a part reads short.
  for (int count = partsFor(source, options.inputPath, spanFrames);; count = 1) {
    planParts(format, spanFrames, count, &parts);
    sources.assign(parts.size(), AudioSource{});
    bool good = true;
    for (size_t i = 0; i < parts.size() && good; ++i) {
      StatsPart& part = parts[i];
      part.curve = !options.curvePath.empty();
      part.spanStart = first;
      part.toEnd = toEnd && i + 1 == parts.size();
#ifdef PLIVOX_LOUDNESS
      if (!openLoudnessMeter(format, part.first, part.end, spanFrames, &part.meter, error)) {
        *error = options.inputPath + ": " + *error;
        good = false;
        result = exitFailure;
        break;
      }
      part.readFrom = part.meter.readFrom;
      part.readTo = part.meter.readTo;
#else
      part.readFrom = part.first;
      part.readTo = part.end;
#endif
      part.source = &source;
      if (parts.size() > 1 && !openAudioSource(options.inputPath.c_str(), &sources[i], error)) good = false;
      if (parts.size() > 1) part.source = &sources[i];
      if (good && first + part.readFrom > 0 && !seekFrames(part.source, first + part.readFrom, error)) good = false;
      if (!good && parts.size() == 1) result = exitFailure;
    }
    if (good) {
      if (parts.size() == 1) {
        measurePart(&parts[0]);
      } else {
        std::vector<std::thread> threads;
        for (StatsPart& part : parts) threads.emplace_back(measurePart, &part);
        for (std::thread& thread : threads) thread.join();
      }
    }
    bool whole = good;
    for (const StatsPart& part : parts) whole = whole && !part.failed && part.done == part.end - part.first;
    if (parts.size() > 1)
      for (AudioSource& partSource : sources) {
        if (!audioSourceWarning(&partSource).empty()) whole = false;
        closeAudioSource(&partSource);
      }
    if (parts.size() == 1 || whole) break;
#ifdef PLIVOX_LOUDNESS
    for (StatsPart& part : parts) closeLoudnessMeter(&part.meter);
#endif
    if (!seekFrames(&source, first, error)) {
      result = exitFailure;
      break;
    }
  }
  int64_t done = 0;
  Levels levels;
  std::string curveText;
  for (StatsPart& part : parts) {
    if (part.failed && result == 0) {
      *error = part.error;
      result = exitFailure;
    }
    done += part.done;
    addLevelsOf(&levels, part.levels);
    curveText += part.curveLines;
  }
  if (curve.file) fputs(curveText.c_str(), curve.file);
  const std::string warning = audioSourceWarning(&source);
  if (result == 0 && !warning.empty()) fprintf(stderr, "plivox: warning: %s\n", warning.c_str());
  closeAudioSource(&source);
  if (!closeCurve(&curve, result == 0, error)) result = exitFailure;
  // With the curve on standard output (by any of its names), the figures go to standard error.
  FILE* report = namesStandardOutput(options.curvePath) ? stderr : stdout;
  const double rms = rmsOf(levels);
#ifdef PLIVOX_LOUDNESS
  // Only meters that were all opened and ran are summed.
  LoudnessSummary loudness{-INFINITY, 0.0, -INFINITY};
  std::vector<LoudnessMeter> meters;
  for (StatsPart& part : parts) meters.push_back(part.meter);
  if (result == 0) loudness = summariseLoudness(meters.data(), (int32_t)meters.size());
#endif
  if (result == 0 && options.json) {
    std::string json = "{\"rms_dbfs\": " + jsonNumber(toDbfs(rms), 2) +
                       ", \"peak_dbfs\": " + jsonNumber(toDbfs(levels.peak / 32768.0), 2) +
                       ", \"from_ms\": " + std::to_string(first * 1000 / format.sampleRate) +
                       ", \"to_ms\": " + std::to_string((first + done) * 1000 / format.sampleRate) +
                       ", \"channels_measured\": " + std::to_string(format.channels) +
                       ", \"channels_in_file\": " + std::to_string(source.info.channels);
#ifdef PLIVOX_LOUDNESS
    json += ", \"integrated_lufs\": " + jsonNumber(loudness.integratedLufs, 1) +
            ", \"range_lu\": " + jsonNumber(loudness.rangeLu, 1) +
            ", \"true_peak_dbtp\": " + jsonNumber(loudness.truePeakDbtp, 1);
#endif
    fprintf(report, "%s}\n", json.c_str());
  } else if (result == 0) {
    fprintf(report, "RMS %.2f dBFS, peak %.2f dBFS over %lld..%lld ms", toDbfs(rms),
           toDbfs(levels.peak / 32768.0), (long long)(first * 1000 / format.sampleRate),
           (long long)((first + done) * 1000 / format.sampleRate));
    if (source.info.channels > 2)
      fprintf(report, " of the stereo downmix of %d channels", (int)source.info.channels);
    fputc('\n', report);
#ifdef PLIVOX_LOUDNESS
    fprintf(report, "loudness %.1f LUFS, range %.1f LU, true peak %.1f dBTP\n", loudness.integratedLufs,
           loudness.rangeLu, loudness.truePeakDbtp);
#endif
  }
  if (result == 0 && !flushStandardOutput(error)) result = exitFailure;
#ifdef PLIVOX_LOUDNESS
  for (StatsPart& part : parts) closeLoudnessMeter(&part.meter);
#endif
  return result;
}
