// `plivox stats`: the loudness of a span of a file, as RMS and peak in dBFS, where 0 dBFS is
// the RMS of a full-scale square wave (a full-scale sine reads -3.01 dBFS), over all channels
// together. 8-bit samples are measured about their midpoint 128, on the 16-bit scale.
// Runs on the host's one thread.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "audio_source.h"
#include "commands.h"

namespace {

const int32_t statsBlockFrames = 4096;

double toDbfs(double level) { return level > 0 ? 20.0 * log10(level) : -INFINITY; }

}  // namespace

int runStats(const HostOptions& options, std::string* error) {
  AudioSource source;
  if (!openAudioSource(options.inputPath.c_str(), &source, error)) return exitFailure;
  const PcmFormat format = source.format;
  int64_t first = (int64_t)options.fromMs * format.sampleRate / 1000;
  int64_t end = options.toMs < 0 ? source.totalFrames
                                 : (int64_t)options.toMs * format.sampleRate / 1000;
  if (end > source.totalFrames) end = source.totalFrames;
  if (first >= end) {
    *error = options.inputPath + ": the span from " + std::to_string(options.fromMs) +
             " ms is empty (the file lasts " +
             std::to_string(source.totalFrames * 1000 / format.sampleRate) + " ms)";
    closeAudioSource(&source);
    return exitFailure;
  }
  if (!seekFrames(&source, first, error)) {
    *error = options.inputPath + ": " + *error;
    closeAudioSource(&source);
    return exitFailure;
  }
  std::vector<uint8_t> block((size_t)statsBlockFrames * (size_t)frameBytes(format));
  double sumSquares = 0;
  int32_t peak = 0;
  int64_t values = 0;
  for (int64_t frame = first; frame < end;) {
    int32_t want = (int32_t)std::min<int64_t>(statsBlockFrames, end - frame);
    int32_t got = readFrames(&source, block.data(), want, error);
    if (got < 0) {
      *error = options.inputPath + ": " + *error;
      closeAudioSource(&source);
      return exitFailure;
    }
    if (got == 0) break;
    int32_t count = got * format.channels;
    for (int32_t i = 0; i < count; ++i) {
      int32_t v = format.bitsPerSample == 8 ? ((int32_t)block[(size_t)i] - 128) * 256
                                            : ((const int16_t*)block.data())[i];
      sumSquares += (double)v * v;
      peak = std::max(peak, v < 0 ? -v : v);
    }
    values += count;
    frame += got;
  }
  closeAudioSource(&source);
  double rms = values ? sqrt(sumSquares / (double)values) / 32768.0 : 0.0;
  printf("RMS %.2f dBFS, peak %.2f dBFS over %lld..%lld ms\n", toDbfs(rms),
         toDbfs(peak / 32768.0), (long long)(first * 1000 / format.sampleRate),
         (long long)(end * 1000 / format.sampleRate));
  return 0;
}
