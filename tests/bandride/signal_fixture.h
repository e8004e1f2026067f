// Test and benchmark input for the leveller: a deterministic music-like signal (integer only,
// so that both builds generate the same input) and FNV-1a hashing. No shared state.
#pragma once
#include <stdint.h>
#include <stddef.h>


// Numerical Recipes' LCG: the same sequence on every build.
struct Lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  // 0..count-1, from the high bits (the low bits of an LCG are poor).
  uint32_t below(uint32_t count) { return static_cast<uint32_t>((uint64_t{next()} * count) >> 32); }
};

// Three triangle-wave partials (bass, middle, treble) under an amplitude envelope, with a
// little noise: loud passages drive the limiters, quiet ones let the riders raise.
struct MusicLike {
  Lcg rng;
  uint32_t phase[3] = {0, 0, 0};
  int32_t amplitude = 0;  // current envelope, 0..32767
  int32_t target = 0;

  static int32_t triangle(uint32_t phase, uint32_t period) {  // -1024..1024
    uint32_t p = phase % period;
    int32_t half = static_cast<int32_t>(period / 2);
    int32_t t = static_cast<int32_t>(p) < half ? static_cast<int32_t>(p) : static_cast<int32_t>(period - p);
    return t * 2048 / half - 1024;
  }

  // A new passage: loud (up to full scale, often clipping) or quiet.
  void startPassage(bool loud) {
    target = loud ? 12000 + static_cast<int32_t>(rng.below(30000)) : static_cast<int32_t>(rng.below(400));
  }

  int16_t next() {
    amplitude += (target - amplitude) >> 9;
    phase[0] += 1;
    phase[1] += 1;
    phase[2] += 1;
    int64_t mix = 5 * triangle(phase[0], 211) + 3 * triangle(phase[1], 37) +
                  2 * triangle(phase[2], 7) + static_cast<int32_t>(rng.below(512)) - 256;
    int64_t v = mix * amplitude / 8192;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
  }

  void fill(int16_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) values[i] = next();
  }
};

// The benchmarks' input: frames of 44.1 kHz stereo in passages of a second, two loud to one
// quiet, from one fixed seed, so that every benchmark levels the same audio.
inline void fillMusicPassages(int16_t* values, size_t frames) {
  const size_t passageFrames = 44100;
  MusicLike music{Lcg{0xBE7C4u}};
  for (size_t start = 0; start < frames; start += passageFrames) {
    const size_t count = frames - start < passageFrames ? frames - start : passageFrames;
    music.startPassage(start / passageFrames % 3 != 2);
    music.fill(values + start * 2, count * 2);
  }
}

struct Fnv1a64 {
  uint64_t hash = 14695981039346656037ull;
  void add(const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  }
  void addInt32(int32_t value) {  // little-endian on every build
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
    add(b, 4);
  }
};

