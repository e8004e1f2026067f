// Wraps libebur128, whose results come back through out-parameters with an error code; every
// code is turned into a result here. A mono file is measured as the one channel it is (the
// standard's weighting), not as dual mono. Runs on the thread of the meter's part.
#include "loudness.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace {

const int64_t blockSteps = 4;        // a gating block: 400 ms
const int64_t windowSteps = 30;      // a short-term window: 3 s
const int64_t rangeEverySteps = 10;  // the range's short-term values: every second
const int64_t warmUpSteps = 3;       // before a part's first window

double toDb(double level) { return level > 0 ? 20.0 * log10(level) : -INFINITY; }

// libebur128's loudness of an energy, and back.
double energyOf(double lufs) { return pow(10.0, (lufs + 0.691) / 10.0); }
double lufsOf(double energy) { return 10.0 * log10(energy) - 0.691; }

const double absoluteGate = energyOf(-70.0);

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum / (double)values.size();
}

// The values at or above `gate`.
std::vector<double> gated(const std::vector<double>& values, double gate) {
  std::vector<double> kept;
  for (double value : values)
    if (value >= gate) kept.push_back(value);
  return kept;
}

// The integrated loudness of the blocks' energies: gated at -70 LUFS, then 10 LU under the
// mean of what passed.
double integratedLufs(const std::vector<double>& blocks) {
  const std::vector<double> loud = gated(blocks, absoluteGate);
  if (loud.empty()) return -INFINITY;
  const std::vector<double> kept = gated(loud, mean(loud) * 0.1);
  return kept.empty() ? -INFINITY : lufsOf(mean(kept));
}

// The loudness range of the short-term energies: gated at -70 LUFS, then 20 LU under their
// mean; from the 10th to the 95th percentile, rounded to the nearest value as libebur128 does.
double rangeLu(const std::vector<double>& windows) {
  std::vector<double> loud = gated(windows, absoluteGate);
  if (loud.empty()) return 0.0;
  std::sort(loud.begin(), loud.end());
  const std::vector<double> kept = gated(loud, mean(loud) * 0.01);
  if (kept.empty()) return 0.0;
  const double size = (double)(kept.size() - 1);
  return lufsOf(kept[(size_t)(size * 0.95 + 0.5)]) - lufsOf(kept[(size_t)(size * 0.1 + 0.5)]);
}

// The state's loudness over the last `steps` 100 ms, as an energy.
double energyOver(ebur128_state* state, int64_t steps) {
  double lufs = -INFINITY;
  const int result = steps == blockSteps ? ebur128_loudness_momentary(state, &lufs)
                                         : ebur128_loudness_shortterm(state, &lufs);
  return result == EBUR128_SUCCESS ? energyOf(lufs) : 0.0;
}

}  // namespace

bool openLoudnessMeter(const PcmFormat& format, int64_t first, int64_t end, int64_t spanFrames,
                       LoudnessMeter* meter, std::string* error) {
  *meter = LoudnessMeter{};
  meter->channels = format.channels;
  meter->hundredMs = (format.sampleRate + 5) / 10;
  meter->first = first;
  meter->end = end;
  const int64_t ring = windowSteps * meter->hundredMs;
  const int64_t start = std::max<int64_t>(0, first - ring - warmUpSteps * meter->hundredMs);
  meter->readFrom = meter->at = start / ring * ring;
  // A stream's span runs to INT64_MAX: nothing lies past it.
  meter->readTo = end >= spanFrames ? spanFrames : std::min(spanFrames, end + truePeakReachFrames);
  meter->state = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, EBUR128_MODE_S);
  if (!meter->state) {
    *error = "the loudness meter cannot measure " + std::to_string(format.channels) +
             " channel(s) at " + std::to_string(format.sampleRate) + " Hz";
    return false;
  }
  const int64_t peakFrom = std::max<int64_t>(0, first - truePeakReachFrames);
  startTruePeakMeter(&meter->peak, format.channels, first - peakFrom, end - peakFrom);
  return true;
}

bool addLoudnessFrames(LoudnessMeter* meter, int64_t at, const int16_t* samples, size_t frames,
                       std::string* error) {
  const int32_t channels = meter->channels;
  const int64_t step = meter->hundredMs;
  // The state up to the part's end, 100 ms at a time on the span's grid: the blocks and
  // windows that end in the part are read as they end.
  const int64_t stateEnd = std::min<int64_t>(at + (int64_t)frames, meter->end);
  while (meter->at < stateEnd) {
    const int64_t next = std::min(stateEnd, (meter->at / step + 1) * step);
    const int16_t* from = samples + (meter->at - at) * channels;
    if (ebur128_add_frames_short(meter->state, from, (size_t)(next - meter->at)) != EBUR128_SUCCESS) {
      *error = "the loudness meter ran out of memory";
      return false;
    }
    meter->at = next;
    if (next % step != 0 || next <= meter->first) continue;
    const int64_t steps = next / step;
    if (steps >= blockSteps) meter->blocks.push_back(energyOver(meter->state, blockSteps));
    if (steps >= windowSteps && steps % rangeEverySteps == 0)
      meter->windows.push_back(energyOver(meter->state, windowSteps));
  }
  // The true peak from its reach before the part to its reach after.
  const int64_t peakFrom = std::max<int64_t>(0, meter->first - truePeakReachFrames);
  const int64_t skip = std::max<int64_t>(0, peakFrom - at);
  const int64_t count = std::min<int64_t>((int64_t)frames, meter->readTo - at) - skip;
  if (count > 0) {
    // At most two channels: as many as the detector measures.
    const int32_t measured = meter->peak.detector.channels;
    meter->scaled.resize((size_t)count * (size_t)measured);
    for (int64_t i = 0; i < count; ++i)
      for (int32_t c = 0; c < measured; ++c)
        meter->scaled[(size_t)(i * measured + c)] = samples[(size_t)((skip + i) * channels + c)] / 32768.0f;
    addTruePeakFrames(&meter->peak, meter->scaled.data(), (int32_t)count);
  }
  return true;
}

double shortTermLufs(LoudnessMeter* meter) {
  double lufs = -INFINITY;
  return ebur128_loudness_shortterm(meter->state, &lufs) == EBUR128_SUCCESS ? lufs : -INFINITY;
}

LoudnessSummary summariseLoudness(LoudnessMeter* meters, int32_t count) {
  std::vector<double> blocks, windows;
  double peak = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    blocks.insert(blocks.end(), meters[i].blocks.begin(), meters[i].blocks.end());
    windows.insert(windows.end(), meters[i].windows.begin(), meters[i].windows.end());
    peak = std::max(peak, finishTruePeakMeter(&meters[i].peak));
  }
  return LoudnessSummary{integratedLufs(blocks), rangeLu(windows), toDb(peak)};
}

void closeLoudnessMeter(LoudnessMeter* meter) {
  if (meter->state) ebur128_destroy(&meter->state);
  *meter = LoudnessMeter{};
}
