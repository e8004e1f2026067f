// The vector kernel's gain stage over the work arrays: each band's rider and its two
// limiters, a group of 8 frames at a time. Included by kernel_range.h only (see kernel_isa.h).
// Thread: whichever thread levels the state's blocks; the gains live in locals for a slice and
// are stored back at its end.
//
// Why it is shaped as it is:
// - Within a group of 8 frames (the span between two raises) a rider's gain changes only when
//   a value lies beyond the threshold, and a limiter's gain only when it is recovering or cut;
//   in music neither happens in most groups. So each group is done a vector at a time with
//   the gains held constant, and kept up to the first value that would lower or cut; the rest
//   is redone value by value from the untouched split values. Groups whose gains are unusual
//   (a negative rider gain, a limiter gain below 1.0 or far above it) take the value-by-value
//   form directly.
// - Bands are independent within a block (the reference path runs them one after the other),
//   so each band's steps read and write only its own array.
// - A block handed in pieces arrives as consecutive ranges of its frames; a range that starts
//   inside a group of 8 frames finishes that group value by value, without the raise.
#pragma once
#include "kernel_isa.h"
#include "leveller.h"

namespace {

// |v| > bound for 0 <= bound < 2^30, as beyond() in q17.h: (unsigned)(v + bound) >
// 2 * bound, made a signed comparison by moving both sides down by 2^31.
struct BoundLanes {
  BandLanes shift, span;
  explicit BoundLanes(int32_t bound)
      : shift(everyLane(static_cast<int32_t>(static_cast<uint32_t>(bound) + 0x80000000u))),
        span(everyLane(static_cast<int32_t>(2u * static_cast<uint32_t>(bound) + 0x80000000u))) {}
};

PLIVOX_INLINE BandLanes beyondLanes(BandLanes v, const BoundLanes& b) {
  return greaterLanes(addLanes(v, b.shift), b.span);
}

// A limiter gain that the vector form takes: 1.0 <= g < 1.25, so that g - 1.0 fits a signed
// 16-bit word. No recovery happens at or above 1.0.
PLIVOX_INLINE bool plainLimiterGain(int32_t g) {
  return g >= limiterFloor && g - limiterFloor < 0x8000;
}

// One band of one slice: its rider's gain and its limiters' gains in locals, and whether and
// how the vector form takes its next group.
struct BandPass {
  int32_t* values;
  int32_t rider;        // the rider's gain, from its stored magnitude
  int32_t ceiling, rangeLimit, raiseFactor, lowerFactor, threshold;
  int32_t limiter[2];   // the state's limiterGain[band], first and second channel
  int32_t lowestLimiter;  // the lowest limiter gain left so far: only the value-by-value form cuts
};

// One value through the band's rider and then through limiter gain g of its channel, as
// rideBandGain and limitBandChannel do it; `lowest` follows the lowest limiter gain left.
PLIVOX_INLINE void levelOneValue(const BandPass& b, int32_t* value, int32_t& rider, int32_t& g,
                                 int32_t& lowest) {
  int32_t v = rideValue(*value, rider, b.lowerFactor, b.threshold);
  *value = limitValue(v, g, limiterFloor, recoveryFactor);
  lowest = g < lowest ? g : lowest;
}

// The group of `count` values at values + base, value by value. The gains are held in
// locals, the two channels' limiter gains in two of them taken in turn: the stores to the
// values could alias gains in memory, and a gain picked by index would go through memory,
// either of which would send the limiters' recovery through a store and a load every value.
template <int channelCount>
void levelGroupByValue(BandPass& b, int32_t base, int32_t count) {
  int32_t* const values = b.values;
  int32_t rider = b.rider, lowest = b.lowestLimiter;
  int32_t first = b.limiter[0], second = b.limiter[1];
  int32_t i = base;
  const int32_t end = base + count;
  if (channelCount == 1) {
    for (; i < end; ++i) levelOneValue(b, values + i, rider, first, lowest);
  } else {
    if (i < end && i % 2 == 1) levelOneValue(b, values + i++, rider, second, lowest);
    for (; i + 1 < end; i += 2) {
      levelOneValue(b, values + i, rider, first, lowest);
      levelOneValue(b, values + i + 1, rider, second, lowest);
    }
    if (i < end) levelOneValue(b, values + i, rider, first, lowest);
  }
  b.rider = rider;
  b.lowestLimiter = lowest;
  b.limiter[0] = first;
  b.limiter[1] = second;
}

// The 8 frames at values + base a vector at a time with every gain constant. Returns how many
// of the group's values it wrote: all, or those before the first that would lower the rider or
// cut a limiter (which the gains do not yet meet, so they stay as they were).
//
// With a limiter gain of 1.0 + d (0 <= d < 2^15) and a ridden value |v| <= threshold < 2^15,
// q17Product(v, 1.0 + d) is v + (v * d >> 17) exactly, and v * d is one pmaddwd: v's low word
// is v itself, its high word meets a zero. Such a value stays below threshold * 1.25 + 1 in
// magnitude, so under a low threshold no limiter can cut and that test is left out.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE int32_t levelGroupByVector(const BandPass& b, int32_t base, BandLanes limiterDelta,
                                         const BoundLanes& threshold, const BoundLanes& peak) {
  constexpr int32_t count = 8 * channelCount;
  constexpr int vectors = count / valuesPerLanes;
  const BandLanes g = everyLane(b.rider);
  BandLanes out[vectors];
  // Which values refuse, as bit masks (4 bits a value) rather than vectors: i686's 8 vector
  // registers hold the group's results and little more.
  int refused[vectors], anyRefused = 0;
#pragma GCC unroll 4
  for (int k = 0; k < vectors; ++k) {
    BandLanes v = q17Lanes(loadLanes(b.values + base + valuesPerLanes * k), g);
    BandLanes beyond = beyondLanes(v, threshold);
    v = addLimiterDelta(v, limiterDelta);
    if (limiterMayCut) beyond = orLanes(beyond, beyondLanes(v, peak));
    refused[k] = laneBytesSet(beyond);
    anyRefused |= refused[k];
    out[k] = v;
  }
  if (anyRefused == 0) {
#pragma GCC unroll 4
    for (int k = 0; k < vectors; ++k) storeLanes(b.values + base + valuesPerLanes * k, out[k]);
    return count;
  }
  int k = 0;
  for (; refused[k] == 0; ++k) storeLanes(b.values + base + valuesPerLanes * k, out[k]);
  int32_t lanes[valuesPerLanes];
  storeLanes(lanes, out[k]);
  const int32_t before = __builtin_ctz(static_cast<unsigned>(refused[k])) / 4;
  memcpy(b.values + base + valuesPerLanes * k, lanes, sizeof(int32_t) * before);
  return valuesPerLanes * k + before;
}

// Whether the vector form takes the next group, and its limiter gains as pmaddwd factors
// (1.0 + d: d in the low word of each lane, lanes alternating between the channels). The
// limiter gains change only in groups taken value by value, so this is renewed only after one.
struct LimiterLanes {
  bool plain;
  BandLanes delta;
};

template <int channelCount>
PLIVOX_INLINE LimiterLanes limiterLanes(const int32_t limiter[2], int32_t threshold) {
  const int32_t second = channelCount == 2 ? limiter[1] : limiter[0];
  // The vector form needs a threshold below 2^15 (the pmaddwd above): every preset's is.
  const bool plain = threshold < 0x8000 && plainLimiterGain(limiter[0]) && plainLimiterGain(second);
  // Wrapping differences: a gain far from 1.0 never takes the vector form, but its difference
  // is formed all the same and must not overflow.
  const int32_t d0 = static_cast<int32_t>(static_cast<uint32_t>(limiter[0]) - limiterFloor);
  const int32_t d1 = static_cast<int32_t>(static_cast<uint32_t>(second) - limiterFloor);
  return {plain, pairLanes(d0, d1)};
}

// Frames frame..end-1 of one band, which lie in one group of 8 frames: a group that a range
// enters in its middle is finished without the raise; a whole group is tried by the vector form
// first.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE void levelBandGroup(BandPass& b, LimiterLanes& lanes, int32_t frame, int32_t end,
                                  const BoundLanes& threshold, const BoundLanes& peak) {
  const int32_t base = frame * channelCount, count = (end - frame) * channelCount;
  int32_t done = 0;
  if (frame % 8 == 0) {
    raiseBandGain(b.rider, b.ceiling, b.rangeLimit, b.raiseFactor);
    if (end - frame == 8 && lanes.plain && b.rider >= 0) {
      done = levelGroupByVector<channelCount, limiterMayCut>(b, base, lanes.delta, threshold, peak);
      if (done == count) return;
    }
  }
  levelGroupByValue<channelCount>(b, base + done, count - done);
  lanes = limiterLanes<channelCount>(b.limiter, b.threshold);
}

}  // namespace
