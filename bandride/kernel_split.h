// The vector kernel's split of stereo frames into the state's three work arrays: a stereo
// frame's two channels are two lanes of one vector, and a long range's second segment two more.
// Included by kernel_range.h only (see kernel_isa.h).
// Thread: whichever thread levels the state's blocks; the filters live in locals for a part and
// are stored back at the slice's end.
#pragma once
#include "kernel_isa.h"
#include "leveller.h"

namespace {

// The split's filters of both channels, between the steps of a slice: lane 0 is the first
// channel, lane 1 the second; lanes 2 and 3 are the same for a second segment of the range
// (splitStereoRange), and zero otherwise. The middle stage's own filters are the instruction
// set's (MiddleFilters: one vector, or two where its shifts cannot differ by lane).
struct StereoSplit {
  __m128i s1, s2, m1;
  MiddleFilters m2;
};

// Each filter of f through fn.
template <typename Fn>
PLIVOX_INLINE StereoSplit eachFilter(const StereoSplit& f, Fn fn) {
  return {fn(f.s1), fn(f.s2), fn(f.m1), eachMiddleFilter(f.m2, fn)};
}

PLIVOX_INLINE void splitStereoFrame(StereoSplit& f, __m128i x, __m128i& low, __m128i& middle,
                                    __m128i& high) {
  f.s1 = _mm_add_epi32(f.s1, _mm_srai_epi32(_mm_sub_epi32(x, f.s1), 4));
  f.s2 = _mm_add_epi32(f.s2, _mm_srai_epi32(_mm_sub_epi32(f.s1, f.s2), 4));
  __m128i residual = _mm_sub_epi32(x, f.s2);
  f.m1 = _mm_add_epi32(f.m1, _mm_srai_epi32(_mm_sub_epi32(residual, f.m1), 2));
  middle = middleStage(f.m1, f.m2);
  low = f.s2;
  high = _mm_sub_epi32(residual, middle);
}

// Lanes 0 and 1 of v into to[0] and to[1], at any alignment. As a float pair's store (movlps):
// on i686 the compiler moves a 64-bit integer lane through a pair of general registers.
PLIVOX_INLINE void storeTwoValues(int32_t* to, __m128i v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(v));
}

// Lanes 2 and 3 of v into to[0] and to[1] (movhps).
PLIVOX_INLINE void storeUpperTwoValues(int32_t* to, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(v));
}

StereoSplit loadStereoSplit(const LevellerCore* state) {
  const SplitFilterState& a = state->splitFilters[0];
  const SplitFilterState& b = state->splitFilters[1];
  StereoSplit f;
  f.s1 = _mm_setr_epi32(a.lowStage1, b.lowStage1, 0, 0);
  f.s2 = _mm_setr_epi32(a.lowStage2, b.lowStage2, 0, 0);
  f.m1 = _mm_setr_epi32(a.midStage1, b.midStage1, 0, 0);
  f.m2 = middleFilters(_mm_setr_epi32(a.midStage2, b.midStage2, 0, 0));
  return f;
}

void storeStereoSplit(LevellerCore* state, const StereoSplit& f) {
  int32_t lane[4][2];
  storeTwoValues(lane[0], f.s1);
  storeTwoValues(lane[1], f.s2);
  storeTwoValues(lane[2], f.m1);
  storeTwoValues(lane[3], middleFilter(f.m2));
  state->splitFilters[0] = {lane[0][0], lane[1][0], lane[2][0], lane[3][0]};
  state->splitFilters[1] = {lane[0][1], lane[1][1], lane[2][1], lane[3][1]};
}

// The split of frameCount stereo frames into the work arrays from value index firstValue on,
// one frame per step, each band's two values stored at once. The filters' recurrence is the
// critical path, so the step keeps its live vectors within the 8 registers of i686; the filters
// are copied into locals, as stores through int32_t pointers may alias a vector in memory.
void splitStereo(StereoSplit& filters, const int16_t* samples, int32_t frameCount,
                 LevellerCore* state, int32_t firstValue) {
  int32_t* const lowBand = state->lowBand + firstValue;
  int32_t* const midBand = state->midBand + firstValue;
  int32_t* const highBand = state->highBand + firstValue;
  StereoSplit f = filters;
  for (int32_t i = 0; i < 2 * frameCount; i += 2) {
    int32_t pair;
    memcpy(&pair, samples + i, sizeof pair);
    __m128i low, middle, high;
    splitStereoFrame(f, widenPair(pair), low, middle, high);
    storeTwoValues(lowBand + i, low);
    storeTwoValues(midBand + i, middle);
    storeTwoValues(highBand + i, high);
  }
  filters = f;
}

// The split's recurrence bounds it at one frame per chain of three dependent operations per
// stage, whatever the vector width; so a long range is split as two segments side by side,
// the first in lanes 0 and 1, the second in lanes 2 and 3, started settleFrames before its own
// first frame, both from the range's filters. Each filter forgets where it started (the
// difference of two starts shrinks by a sixteenth or more a frame, and a difference of 1 ends
// at random within tens of frames), and in quiet passages the filters hardly move, so the
// range's filters are the better start there: on music and speech the second segment's filters
// equal the true ones within 288 frames at about 99 % of places. Where they do, at the last
// frame of the first segment, every later value follows from the same filters and the same
// input, so the second segment is exact; where they do not, it is split again from the first
// segment's filters. The second segment's values are stored only past the first segment's end.
constexpr int32_t settleFrames = 288;

// Whether the lanes 2 and 3 of b hold what lanes 0 and 1 of a hold, in each filter that the
// values depend on.
PLIVOX_INLINE bool sameUpperFilters(const StereoSplit& a, const StereoSplit& b) {
  const auto same = [](__m128i lower, __m128i upper) {
    const __m128i moved = _mm_shuffle_epi32(lower, _MM_SHUFFLE(1, 0, 1, 0));
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(moved, upper)) & 0xFF00) == 0xFF00;
  };
  const bool middle = same(middleFilter(a.m2), middleFilter(b.m2));
  return same(a.s1, b.s1) && same(a.s2, b.s2) && same(a.m1, b.m1) && middle;
}

// Every filter's lanes 0 and 1, or (upper) its lanes 2 and 3 moved there; lanes 2 and 3 zero.
StereoSplit lowerFilters(const StereoSplit& f, bool upper) {
  return eachFilter(f, [upper](__m128i v) {
    return upper ? _mm_srli_si128(v, 8) : _mm_move_epi64(v);
  });
}

// The filters' lanes 0 and 1 in lanes 2 and 3 as well.
StereoSplit bothSegments(const StereoSplit& f) {
  return eachFilter(f, [](__m128i v) { return _mm_unpacklo_epi64(v, v); });
}

// Steps from..to-1 of splitStereoRange: step t splits frame t of the first segment and frame
// t of the second, whose frames lie `second` values on. The second segment's values are
// stored only once it is past the first segment's end. A function for each form, so that
// each loop's filters get registers of their own (i686 has 8).
template <bool storeSecond>
__attribute__((noinline)) void splitTwoSegments(StereoSplit& filters, const int16_t* samples,
                                                int32_t second, int32_t from, int32_t to,
                                                LevellerCore* state, int32_t firstValue) {
  int32_t* const lowBand = state->lowBand + firstValue;
  int32_t* const midBand = state->midBand + firstValue;
  int32_t* const highBand = state->highBand + firstValue;
  StereoSplit f = filters;
  for (int32_t i = 2 * from; i < 2 * to; i += 2) {
    int32_t first, later;
    memcpy(&first, samples + i, sizeof first);
    memcpy(&later, samples + second + i, sizeof later);
    __m128i low, middle, high;
    splitStereoFrame(f, widenTwoPairs(first, later), low, middle, high);
    storeTwoValues(lowBand + i, low);
    storeTwoValues(midBand + i, middle);
    storeTwoValues(highBand + i, high);
    if (storeSecond) {
      storeUpperTwoValues(lowBand + second + i, low);
      storeUpperTwoValues(midBand + second + i, middle);
      storeUpperTwoValues(highBand + second + i, high);
    }
  }
  filters = f;
}

// splitStereo's result, as two segments where the range is long enough for them to gain.
void splitStereoRange(StereoSplit& filters, const int16_t* samples, int32_t frameCount,
                      LevellerCore* state, int32_t firstValue) {
  if (frameCount < 2 * settleFrames) {
    splitStereo(filters, samples, frameCount, state, firstValue);
    return;
  }
  // Both segments take `steps` frames: the first frames 0..steps-1, the second frames
  // lead..frameCount-1 (lead = steps - settle, with settle settleFrames or one more).
  const int32_t steps = (frameCount + settleFrames + 1) / 2;
  const int32_t lead = frameCount - steps;
  const int32_t join = steps - lead;  // after step join - 1 the second has split frame steps - 1
  StereoSplit f = bothSegments(filters);
  splitTwoSegments<false>(f, samples, 2 * lead, 0, join, state, firstValue);
  const StereoSplit atJoin = f;
  splitTwoSegments<true>(f, samples, 2 * lead, join, steps, state, firstValue);
  if (sameUpperFilters(f, atJoin)) {
    filters = lowerFilters(f, true);
    return;
  }
  filters = lowerFilters(f, false);
  splitStereo(filters, samples + 2 * steps, frameCount - steps, state, firstValue + 2 * steps);
}

}  // namespace
