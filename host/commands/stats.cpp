// `plivox stats`: the loudness of a span of a file, as RMS and peak in dBFS, where 0 dBFS is
// the RMS of a full-scale square wave (a full-scale sine reads -3.01 dBFS), over all channels
// together; and, where libebur128 is built in, as EBU R128 integrated loudness, loudness range
// and true peak, with --curve the short-term loudness every 100 ms as CSV. 8-bit samples are
// measured about their midpoint 128, on the 16-bit scale. --json prints the same figures, as
// rounded in the text, as one JSON object (a level of silence, -inf, as null). The figures
// reach standard output or the run fails (standard_output.h). Runs on the host's one thread.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "atomic_file.h"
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

struct Levels {
  double sumSquares = 0;
  int32_t peak = 0;
  int64_t values = 0;
};

// The span's samples, widened to 16 bits, into the RMS and peak sums.
void addLevels(Levels* levels, const int16_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t v = samples[i];
    levels->sumSquares += (double)v * v;
    levels->peak = std::max(levels->peak, v < 0 ? -v : v);
  }
  levels->values += count;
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
  if (first > 0 && !seekFrames(&source, first, error)) {
    closeAudioSource(&source);
    return exitFailure;
  }
#ifdef PLIVOX_LOUDNESS
  LoudnessMeter meter;
  if (!openLoudnessMeter(format, &meter, error)) {
    *error = options.inputPath + ": " + *error;
    closeAudioSource(&source);
    return exitFailure;
  }
#endif
  Curve curve;
  if (!options.curvePath.empty() && !openCurve(options.curvePath, &curve, error)) {
#ifdef PLIVOX_LOUDNESS
    closeLoudnessMeter(&meter);
#endif
    closeAudioSource(&source);
    return exitFailure;
  }

  // Blocks end at every 100 ms step of the span, so that the curve can be read there.
  const int64_t spanFrames = end - first;
  std::vector<uint8_t> bytes((size_t)format.sampleRate * (size_t)frameBytes(format));
  std::vector<int16_t> samples((size_t)format.sampleRate * (size_t)format.channels);
  Levels levels;
  int result = 0;
  int64_t done = 0;
  for (int64_t step = 1; done < spanFrames; ++step) {
    int64_t stepEnd = std::min(spanFrames, step * format.sampleRate / curveStepsPerSecond);
    int32_t want = (int32_t)(stepEnd - done);
    if (want <= 0) continue;
    int32_t got = readFrames(&source, bytes.data(), want, error);
    if (got < 0) {
      result = exitFailure;
      break;
    }
    if (got == 0) break;
    int32_t count = got * format.channels;
    for (int32_t i = 0; i < count; ++i)
      samples[(size_t)i] = format.bitsPerSample == 8
                               ? (int16_t)(((int32_t)bytes[(size_t)i] - 128) * 256)
                               : ((const int16_t*)bytes.data())[i];
    addLevels(&levels, samples.data(), count);
    done += got;
#ifdef PLIVOX_LOUDNESS
    if (!addLoudnessFrames(&meter, samples.data(), (size_t)got, error)) {
      result = exitFailure;
      break;
    }
    if (curve.file && done == stepEnd && done >= (int64_t)shortTermSeconds * format.sampleRate)
      fprintf(curve.file, "%.1f,%.2f\n", (double)(first + done) / format.sampleRate,
              shortTermLufs(&meter));
#endif
  }
  // A cut or streamed file is measured up to its break, as play and render play it, and says so;
  // a span that runs to the end of the file reads once more, so that the reader sees the end.
  if (result == 0 && done == spanFrames && end == length && length != INT64_MAX &&
      readFrames(&source, bytes.data(), 1, error) < 0)
    result = exitFailure;
  const std::string warning = audioSourceWarning(&source);
  if (result == 0 && !warning.empty()) fprintf(stderr, "plivox: warning: %s\n", warning.c_str());
  closeAudioSource(&source);
  if (!closeCurve(&curve, result == 0, error)) result = exitFailure;
  // With the curve on standard output (by any of its names), the figures go to standard error.
  FILE* report = namesStandardOutput(options.curvePath) ? stderr : stdout;
  const double rms = levels.values ? sqrt(levels.sumSquares / (double)levels.values) / 32768.0 : 0.0;
  if (result == 0 && options.json) {
    std::string json = "{\"rms_dbfs\": " + jsonNumber(toDbfs(rms), 2) +
                       ", \"peak_dbfs\": " + jsonNumber(toDbfs(levels.peak / 32768.0), 2) +
                       ", \"from_ms\": " + std::to_string(first * 1000 / format.sampleRate) +
                       ", \"to_ms\": " + std::to_string((first + done) * 1000 / format.sampleRate) +
                       ", \"channels_measured\": " + std::to_string(format.channels) +
                       ", \"channels_in_file\": " + std::to_string(source.info.channels);
#ifdef PLIVOX_LOUDNESS
    LoudnessSummary loudness = summariseLoudness(&meter);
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
    LoudnessSummary loudness = summariseLoudness(&meter);
    fprintf(report, "loudness %.1f LUFS, range %.1f LU, true peak %.1f dBTP\n", loudness.integratedLufs,
           loudness.rangeLu, loudness.truePeakDbtp);
#endif
  }
  if (result == 0 && !flushStandardOutput(error)) result = exitFailure;
#ifdef PLIVOX_LOUDNESS
  closeLoudnessMeter(&meter);
#endif
  return result;
}
