// The bounded integrated-loudness meter (gated_loudness.h). Runs on the thread that owns the
// record.
#include "gated_loudness.h"

#include <math.h>

#include <algorithm>

namespace {

const double lowestLufs = -70.0;       // BS.1770's absolute gate
const double binLu = 0.01;
const int32_t binCount = 8000;         // -70 to +10 LUFS; louder blocks share the top bin
const double relativeGateShare = 0.1;  // the relative gate, 10 LU under the mean

double energyOf(double lufs) { return pow(10.0, (lufs + 0.691) / 10.0); }
double lufsOf(double energy) { return 10.0 * log10(energy) - 0.691; }

const double absoluteGateEnergy = energyOf(lowestLufs);
const double excessUnit = 4294967296.0;  // 2^32 per floor

// The lowest energy of each bin, made at the first use (not at every start of plivox).
std::vector<double> makeFloors(void) {
  std::vector<double> floors(binCount);
  for (int32_t i = 0; i < binCount; ++i) floors[i] = energyOf(lowestLufs + i * binLu);
  return floors;
}
const std::vector<double>& binFloors(void) {
  static const std::vector<double> floors = makeFloors();
  return floors;
}

void addBlock(GatedLoudness* blocks, double lufs) {
  const double energy = energyOf(lufs);
  if (!(energy >= absoluteGateEnergy)) return;
  if (blocks->counts.empty()) {
    blocks->counts.assign(binCount, 0);
    blocks->excess.assign(binCount, 0);
  }
  const int32_t bin = (int32_t)std::min((lufs - lowestLufs) / binLu, binCount - 1.0);
  ++blocks->counts[bin];
  // Under its floor only by rounding; the top bin holds louder blocks too.
  blocks->excess[bin] += (uint64_t)llround(std::max(0.0, energy / binFloors()[bin] - 1.0) * excessUnit);
}

double binEnergy(const GatedLoudness& blocks, int32_t bin) {
  return binFloors()[bin] * ((double)blocks.counts[bin] + (double)blocks.excess[bin] / excessUnit);
}

// The frames up to the end of each hop go in together; after each hop from the fourth on,
// the last 400 ms are a block.
template <typename Sample, typename Add>
bool addHops(BlockMeter* meter, const Sample* samples, int64_t frames, Add add) {
  while (frames > 0) {
    const int64_t take = std::min(frames, meter->hopFrames - meter->hopFilled);
    if (add(meter->state, samples, (size_t)take) != EBUR128_SUCCESS) return false;
    samples += take * meter->channels;
    frames -= take;
    meter->hopFilled += take;
    if (meter->hopFilled < meter->hopFrames) break;
    meter->hopFilled = 0;
    if (++meter->hops < 4) continue;
    double lufs = -INFINITY;
    if (ebur128_loudness_momentary(meter->state, &lufs) != EBUR128_SUCCESS) return false;
    addBlock(&meter->blocks, lufs);
  }
  return true;
}

}  // namespace

void addGatedLoudness(GatedLoudness* sum, const GatedLoudness& part) {
  if (part.counts.empty()) return;
  if (sum->counts.empty()) {
    *sum = part;
    return;
  }
  for (int32_t i = 0; i < binCount; ++i) {
    sum->counts[i] += part.counts[i];
    sum->excess[i] += part.excess[i];
  }
}

double gatedLoudnessLufs(const GatedLoudness& blocks) {
  if (blocks.counts.empty()) return -INFINITY;
  double total = 0.0;
  uint64_t count = 0;
  for (int32_t i = 0; i < binCount; ++i) {
    total += binEnergy(blocks, i);
    count += blocks.counts[i];
  }
  if (count == 0) return -INFINITY;
  // A bin is above the relative gate when the mean of its blocks is.
  const double threshold = total / (double)count * relativeGateShare;
  double gated = 0.0;
  uint64_t above = 0;
  for (int32_t i = 0; i < binCount; ++i) {
    if (blocks.counts[i] == 0 || binEnergy(blocks, i) / (double)blocks.counts[i] < threshold) continue;
    gated += binEnergy(blocks, i);
    above += blocks.counts[i];
  }
  return above ? lufsOf(gated / (double)above) : -INFINITY;
}

bool openBlockMeter(BlockMeter* meter, const PcmFormat& format) {
  *meter = BlockMeter{};
  meter->state = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, EBUR128_MODE_M);
  meter->channels = format.channels;
  meter->hopFrames = (format.sampleRate + 5) / 10;  // as libebur128 rounds its 100 ms
  return meter->state != nullptr;
}

bool addBlockFramesShort(BlockMeter* meter, const int16_t* samples, int64_t frames) {
  return addHops(meter, samples, frames, ebur128_add_frames_short);
}

bool addBlockFramesFloat(BlockMeter* meter, const float* samples, int64_t frames) {
  return addHops(meter, samples, frames, ebur128_add_frames_float);
}

void closeBlockMeter(BlockMeter* meter) {
  if (meter->state) ebur128_destroy(&meter->state);
  *meter = BlockMeter{};
}
