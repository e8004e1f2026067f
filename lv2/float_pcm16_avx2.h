// pcmFromStereo and stereoFromPcm (float_pcm16.h) at eight values a vector, for processors
// with AVX2 only. Pure functions; no state.
#pragma once
#include <stdint.h>

void pcmFromStereoAvx2(const float* left, const float* right, int16_t* pcm, int32_t frames);
void stereoFromPcmAvx2(const int16_t* pcm, float* left, float* right, int32_t frames);
