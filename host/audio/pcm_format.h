// The PCM format that the host hands to plug-ins: what a decoder delivers after conversion.
// Plain data, no thread or lock of its own.
#pragma once
#include <stdint.h>

struct PcmFormat {
  int32_t sampleRate;     // Hz
  int32_t channels;       // 1 or 2
  int32_t bitsPerSample;  // 8 (unsigned) or 16 (signed, little-endian)
};

inline int32_t frameBytes(const PcmFormat& format) {
  return format.channels * (format.bitsPerSample / 8);
}
