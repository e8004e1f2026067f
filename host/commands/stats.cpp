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
// standard output. Removed at its end unless closeCurve kept it.
struct Curve;
bool closeCurve(Curve* curve, bool keep, std::string* error);

struct Curve {
  FILE* file = nullptr;
  PendingOutput target;

  Curve() = default;
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  ~Curve() {
    std::string ignored;
    closeCurve(this, false, &ignored);
  }
};

bool openCurve(const std::string& name, Curve* curve, std::string* error) {
  if (!prepareOutput(name, &curve->target, error)) return false;
  const OutputTarget& target = curve->target.target;
  curve->file = target.toStandardOutput ? stdout : openFile(target.writePath, "w");
  if (!curve->file) {
    *error = "cannot create " + name;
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
  if (keep && written) return commitOutput(&curve->target, error);
  discardOutput(&curve->target);
  if (keep) *error = "cannot write " + curve->target.target.name + ": " + systemReason(failure);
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

// The measured span of the file, in frames.
struct Span {
  int64_t first = 0, end = 0, frames = 0;
  bool toEnd = false;  // it runs to the end of a file of known length
};

// --from and --to against the file: false with *error when the span is empty.
bool settleSpan(const HostOptions& options, const AudioSource& source, Span* span,
                std::string* error) {
  const PcmFormat& format = source.format;
  span->first = (int64_t)options.fromMs * format.sampleRate / 1000;
  // A stream of unknown length is read to its end.
  const int64_t length = source.totalFrames < 0 ? INT64_MAX : source.totalFrames;
  span->end = options.toMs < 0 ? length : (int64_t)options.toMs * format.sampleRate / 1000;
  if (span->end > length) span->end = length;
  if (span->first >= span->end) {
    *error = options.inputPath + ": the span from " + std::to_string(options.fromMs) +
             " ms is empty (the file lasts " +
             std::to_string(source.totalFrames * 1000 / format.sampleRate) + " ms)";
    return false;
  }
  span->frames = span->end - span->first;
  span->toEnd = span->end == length && length != INT64_MAX;
  return true;
}

// Part i's meter, its source (its own when there are several parts, else `source`) and the
// seek to where it reads from; false with *error, and *result set where the run fails.
bool openPart(const HostOptions& options, const Span& span, size_t i, AudioSource* source,
              std::vector<AudioSource>* sources, std::vector<StatsPart>* parts, int* result,
              std::string* error) {
  StatsPart& part = (*parts)[i];
  part.curve = !options.curvePath.empty();
  part.spanStart = span.first;
  part.toEnd = span.toEnd && i + 1 == parts->size();
#ifdef PLIVOX_LOUDNESS
  if (!openLoudnessMeter(part.format, part.first, part.end, span.frames, &part.meter, error)) {
    *error = options.inputPath + ": " + *error;
    *result = exitFailure;
    return false;
  }
  part.readFrom = part.meter.readFrom;
  part.readTo = part.meter.readTo;
#else
  part.readFrom = part.first;
  part.readTo = part.end;
#endif
  const bool several = parts->size() > 1;
  part.source = several ? &(*sources)[i] : source;
  bool good = !several || openAudioSource(options.inputPath.c_str(), part.source, error);
  if (good && span.first + part.readFrom > 0 && !seekFrames(part.source, span.first + part.readFrom, error))
    good = false;
  if (!good && !several) *result = exitFailure;
  return good;
}

void closeMeters(std::vector<StatsPart>* parts) {
#ifdef PLIVOX_LOUDNESS
  for (StatsPart& part : *parts) closeLoudnessMeter(&part.meter);
#else
  (void)parts;
#endif
}

// The span in parts where that can be, each on a thread of its own; once more in one pass
// where a part read short. The exit code so far.
int measureSpan(const HostOptions& options, AudioSource* source, const Span& span,
                std::vector<StatsPart>* parts, std::string* error) {
  std::vector<AudioSource> sources;
  int result = 0;
  for (int count = partsFor(*source, options.inputPath, span.frames);; count = 1) {
    planParts(source->format, span.frames, count, parts);
    sources.clear();
    sources.resize(parts->size());
    bool good = true;
    for (size_t i = 0; i < parts->size() && good; ++i)
      good = openPart(options, span, i, source, &sources, parts, &result, error);
    if (good && parts->size() == 1) {
      measurePart(&(*parts)[0]);
    } else if (good) {
      std::vector<std::thread> threads;
      for (StatsPart& part : *parts) threads.emplace_back(measurePart, &part);
      for (std::thread& thread : threads) thread.join();
    }
    bool whole = good;
    for (const StatsPart& part : *parts) whole = whole && !part.failed && part.done == part.end - part.first;
    if (parts->size() > 1)
      for (AudioSource& partSource : sources)
        if (!audioSourceWarning(&partSource).empty()) whole = false;
    sources.clear();
    if (parts->size() == 1 || whole) return result;
    closeMeters(parts);
    if (!seekFrames(source, span.first, error)) return exitFailure;
  }
}

// The parts added up, in order.
struct Figures {
  int64_t done = 0;  // frames measured
  Levels levels;
  std::string curveText;
};

// *result and *error take the first part's failure where nothing failed before.
Figures addParts(const std::vector<StatsPart>& parts, int* result, std::string* error) {
  Figures figures;
  for (const StatsPart& part : parts) {
    if (part.failed && *result == 0) {
      *error = part.error;
      *result = exitFailure;
    }
    figures.done += part.done;
    addLevelsOf(&figures.levels, part.levels);
    figures.curveText += part.curveLines;
  }
  return figures;
}

// The figures, as text or (--json) as one JSON object, onto `report`.
void printFigures(const HostOptions& options, const AudioSource& source, const Span& span,
                  const Figures& figures, std::vector<StatsPart>* parts, FILE* report) {
  const PcmFormat& format = source.format;
  const double rms = rmsOf(figures.levels);
  const double peak = figures.levels.peak / 32768.0;
  const long long fromMs = span.first * 1000 / format.sampleRate;
  const long long toMs = (span.first + figures.done) * 1000 / format.sampleRate;
#ifdef PLIVOX_LOUDNESS
  // Only meters that were all opened and ran are summed.
  std::vector<LoudnessMeter> meters;
  for (StatsPart& part : *parts) meters.push_back(part.meter);
  const LoudnessSummary loudness = summariseLoudness(meters.data(), (int32_t)meters.size());
#else
  (void)parts;
#endif
  if (options.json) {
    std::string json = "{\"rms_dbfs\": " + jsonNumber(toDbfs(rms), 2) +
                       ", \"peak_dbfs\": " + jsonNumber(toDbfs(peak), 2) +
                       ", \"from_ms\": " + std::to_string(fromMs) +
                       ", \"to_ms\": " + std::to_string(toMs) +
                       ", \"channels_measured\": " + std::to_string(format.channels) +
                       ", \"channels_in_file\": " + std::to_string(source.info.channels);
#ifdef PLIVOX_LOUDNESS
    json += ", \"integrated_lufs\": " + jsonNumber(loudness.integratedLufs, 1) +
            ", \"range_lu\": " + jsonNumber(loudness.rangeLu, 1) +
            ", \"true_peak_dbtp\": " + jsonNumber(loudness.truePeakDbtp, 1);
#endif
    fprintf(report, "%s}\n", json.c_str());
    return;
  }
  fprintf(report, "RMS %.2f dBFS, peak %.2f dBFS over %lld..%lld ms", toDbfs(rms), toDbfs(peak),
          fromMs, toMs);
  if (source.info.channels > 2)
    fprintf(report, " of the stereo downmix of %d channels", (int)source.info.channels);
  fputc('\n', report);
#ifdef PLIVOX_LOUDNESS
  fprintf(report, "loudness %.1f LUFS, range %.1f LU, true peak %.1f dBTP\n", loudness.integratedLufs,
          loudness.rangeLu, loudness.truePeakDbtp);
#endif
}

}  // namespace

int runStats(const HostOptions& options, std::string* error) {
  AudioSource source;
  if (!openAudioSource(options.inputPath.c_str(), &source, error)) return exitFailure;
  Span span;
  if (!settleSpan(options, source, &span, error)) return exitFailure;
  Curve curve;
  if (!options.curvePath.empty() && !openCurve(options.curvePath, &curve, error)) return exitFailure;
  std::vector<StatsPart> parts;
  int result = measureSpan(options, &source, span, &parts, error);
  const Figures figures = addParts(parts, &result, error);
  if (curve.file) fputs(figures.curveText.c_str(), curve.file);
  if (result == 0) printWarning(audioSourceWarning(&source));
  if (!closeCurve(&curve, result == 0, error)) result = exitFailure;
  // With the curve on standard output (by any of its names), the figures go to standard error.
  FILE* report = namesStandardOutput(options.curvePath) ? stderr : stdout;
  if (result == 0) printFigures(options, source, span, figures, &parts, report);
  if (result == 0 && !flushStandardOutput(error)) result = exitFailure;
  closeMeters(&parts);
  return result;
}
