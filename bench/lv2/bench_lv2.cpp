// The LV2 plug-in's run on 16-bit stereo music-like audio (loud and quiet passages) handed in
// as floats, in frames per second on one core, beside processSamples on the same input in
// blocks of as many frames. Runs of 1024 frames fall on the plug-in's 1024-frame grid and take
// the fast kernel whole; shorter runs are pieces of a grid block, levelled by the same kernel.
// Run: build/native/bin/bench_lv2  (items_per_second = frames per second)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <string.h>

#include <vector>

#include "lv2_ports.h"
#include "process_samples.h"
#include "float_pcm16.h"
#include "signal_fixture.h"

namespace {

constexpr size_t inputFrames = 441000;  // ten seconds of 44.1 kHz

// Passages of about a second, two loud to one quiet, interleaved stereo.
const std::vector<int16_t>& musicInput() {
  static const std::vector<int16_t> input = [] {
    std::vector<int16_t> values(inputFrames * 2);
    fillMusicPassages(values.data(), inputFrames);
    return values;
  }();
  return input;
}

const LV2_Descriptor* stereoDescriptor() {
  void* library = dlopen(BANDRIDE_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto getDescriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  for (uint32_t i = 0; getDescriptor != nullptr && getDescriptor(i) != nullptr; ++i)
    if (strcmp(getDescriptor(i)->URI, BANDRIDE_LV2_URI_STEREO) == 0) return getDescriptor(i);
  return nullptr;
}

// A host's cycle: the ports connected at the next frames of the stream, then run.
void lv2Run(benchmark::State& state) {
  const LV2_Descriptor* d = stereoDescriptor();
  if (d == nullptr) {
    state.SkipWithError("cannot load the bundle's library");
    return;
  }
  const std::vector<int16_t>& input = musicInput();
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(inputFrames);
    out[c].resize(inputFrames);
    for (size_t f = 0; f < inputFrames; ++f) in[c][f] = sampleFromPcm(input[f * 2 + c]);
  }
  float controls[3] = {18, 2, 0};
  LV2_Handle plugin = d->instantiate(d, 44100, "", nullptr);
  float meters[4];  // connected, as a host connects every port: run writes them
  for (uint32_t i = 0; i < 3; ++i) d->connect_port(plugin, stereoRange + i, &controls[i]);
  for (uint32_t i = 0; i < 4; ++i) d->connect_port(plugin, stereoGainLow + i, &meters[i]);
  d->activate(plugin);
  const uint32_t frames = static_cast<uint32_t>(state.range(0));
  size_t at = 0;
  for (auto _ : state) {
    if (at + frames > inputFrames) at = 0;
    d->connect_port(plugin, stereoInLeft, in[0].data() + at);
    d->connect_port(plugin, stereoInRight, in[1].data() + at);
    d->connect_port(plugin, stereoOutLeft, out[0].data() + at);
    d->connect_port(plugin, stereoOutRight, out[1].data() + at);
    d->run(plugin, frames);
    benchmark::ClobberMemory();
    at += frames;
  }
  d->deactivate(plugin);
  d->cleanup(plugin);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The DSP plug-in's operation on blocks of the same input (each copied in, as the player
// hands it a fresh block).
void processSamplesRun(benchmark::State& state) {
  const std::vector<int16_t>& input = musicInput();
  const int32_t frames = static_cast<int32_t>(state.range(0));
  std::vector<int16_t> block(static_cast<size_t>(frames) * 2);
  size_t at = 0;
  for (auto _ : state) {
    if (at + frames > inputFrames) at = 0;
    memcpy(block.data(), input.data() + at * 2, block.size() * sizeof(int16_t));
    processSamples(nullptr, block.data(), frames, 16, 2);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    at += frames;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

}  // namespace

BENCHMARK(lv2Run)->Name("lv2 run/stereo")->Arg(1024)->Arg(256);
BENCHMARK(processSamplesRun)->Name("processSamples/stereo")->Arg(1024)->Arg(256);

BENCHMARK_MAIN();
