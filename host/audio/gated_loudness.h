// Integrated loudness (BS.1770's gating over 400 ms blocks every 100 ms) in memory that does
// not grow with the length of what is measured: for `render --target`, whose input may be a
// stream of hours.
//
// libebur128 filters and sums each block (a BlockMeter feeds its state in 100 ms hops and reads
// the last 400 ms, the very sum that its own gating uses, after each hop); the blocks go into
// a GatedLoudness, a histogram of 0.01 LU bins holding each bin's count and summed energy, so
// that the gating's means are exact but for the blocks that share their bin with the relative
// threshold (a few in ten thousand, each moving the result by about 1e-5 LU). The energies are
// summed as integers (each block's excess over its bin's floor, to 2^-32 of the floor), so
// that histograms added in any order, by however many threads, give the same bits. libebur128's own
// integrated mode keeps every block (memory grows with the length) and its histogram mode
// rounds each block to the centre of a 0.1 LU bin (up to 0.05 LU off on steady material).
// Histograms of adjacent parts add up: a part's meter starts 300 ms before the part's first
// frame, so that it measures every block that ends inside the part, once.
//
// Threads: each record belongs to the thread that fills it; sums are made after joins.
#pragma once
#include <ebur128.h>
#include <stdint.h>

#include <vector>

#include "pcm_format.h"

struct GatedLoudness {
  std::vector<uint64_t> counts;   // blocks per bin, from -70 LUFS up (empty: none yet)
  std::vector<uint64_t> excess;   // their energies over the bin's floor, summed, 2^-32 floors
};

void addGatedLoudness(GatedLoudness* sum, const GatedLoudness& part);
// The integrated loudness of the blocks; -inf when none passes the absolute gate.
double gatedLoudnessLufs(const GatedLoudness& blocks);

struct BlockMeter {
  ebur128_state* state = nullptr;
  int32_t channels = 0;
  int64_t hopFrames = 0;    // libebur128's 100 ms
  int64_t hopFilled = 0;    // frames of the current hop added so far
  int64_t hops = 0;         // complete hops added
  GatedLoudness blocks;
};

// false: libebur128 cannot measure this format (channels, rate).
bool openBlockMeter(BlockMeter* meter, const PcmFormat& format);
// false: libebur128 failed.
bool addBlockFramesShort(BlockMeter* meter, const int16_t* samples, int64_t frames);
bool addBlockFramesFloat(BlockMeter* meter, const float* samples, int64_t frames);
void closeBlockMeter(BlockMeter* meter);
