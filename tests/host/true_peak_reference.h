// A true-peak reference for the tests and the bench: the signal zero-padded, its spectrum
// stuffed with zeros to 16 times the rate and transformed back (ideal band-limited
// interpolation, to the input's Nyquist frequency), and the largest magnitude of any
// channel. And the test materials that true-peak meters are known to miss: deterministic
// (their own generator), band-limited to 20 kHz (as recordings are) and at full scale.
#pragma once
#include <string>
#include <vector>

// Interleaved float frames (1.0 = full scale); the true peak in dBTP.
double referenceTruePeakDb(const std::vector<float>& frames, int channels);

struct TestMaterial {
  std::string name;
  std::vector<float> frames;  // stereo, interleaved, sample peak 1.0
};

// Noise bursts over a tone, hats, a cymbal, a square-ish synth, a sine at a quarter of the
// rate sampled 45 degrees off its crests, and drums; `seconds` of each at `rate`.
std::vector<TestMaterial> truePeakMaterials(int rate, double seconds);
