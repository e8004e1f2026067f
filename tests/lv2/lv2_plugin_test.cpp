// The LV2 plug-ins through their descriptors, as a host calls them: the built bundle's library
// is loaded with dlopen, driven by a minimal host (urid:map, state store and retrieve), and its
// output compared with the leveller's own 1024-frame render of the same 16-bit input, and with
// the ceiling on, with that render through plivox render's ceiling stage.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lilv/lilv.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_hook.h"
#include "ceiling_stage.h"
#include "control_choices.h"
#include "leveller.h"
#include "leveller_presets.h"
#include "live_ceiling.h"
#include "lv2_ports.h"
#include "kernels.h"
#include "float_pcm16.h"
#include "float_pcm16_avx2.h"
#include "signal_fixture.h"

namespace {

constexpr int32_t blockFrames = 1024;  // plivox render's block
constexpr int32_t freshGain = 0x40000;

const LV2_Descriptor* descriptorFor(const char* uri) {
  static void* library = dlopen(BANDRIDE_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto getDescriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  for (uint32_t i = 0; getDescriptor != nullptr && getDescriptor(i) != nullptr; ++i)
    if (strcmp(getDescriptor(i)->URI, uri) == 0) return getDescriptor(i);
  return nullptr;
}

// The host's side: urid:map over a list of URIs (an id is its index + 1).
struct Host {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                     auto* host = static_cast<Host*>(h);
                     for (size_t i = 0; i < host->uris.size(); ++i)
                       if (host->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
                     host->uris.push_back(uri);
                     return static_cast<LV2_URID>(host->uris.size());
                   }};
  LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char* {
                         auto* host = static_cast<Host*>(h);
                         return urid >= 1 && urid <= host->uris.size() ? host->uris[urid - 1].c_str()
                                                                       : nullptr;
                       }};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[2] = {&mapFeature, nullptr};
  LV2_URID urid(const char* uri) { return map.map(this, uri); }
};

// A saved state: key -> (type, flags, bytes).
struct Property {
  uint32_t type, flags;
  std::vector<uint8_t> bytes;
};
using SavedState = std::map<uint32_t, Property>;

LV2_State_Status storeProperty(LV2_State_Handle handle, uint32_t key, const void* value,
                               size_t size, uint32_t type, uint32_t flags) {
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  (*static_cast<SavedState*>(handle))[key] = {type, flags, {bytes, bytes + size}};
  return LV2_STATE_SUCCESS;
}

const void* retrieveProperty(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) {
  const SavedState& state = *static_cast<const SavedState*>(handle);
  auto found = state.find(key);
  if (found == state.end()) return nullptr;
  *size = found->second.bytes.size();
  *type = found->second.type;
  *flags = found->second.flags;
  return found->second.bytes.data();
}

// Interleaved 16-bit music-like input, each channel from its own generator.
std::vector<int16_t> makeSignal(int32_t frames, int32_t channels, uint32_t seed) {
  std::vector<MusicLike> sources(channels);
  for (int32_t c = 0; c < channels; ++c) sources[c].rng.state = seed + 977 * c;
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  for (int32_t f = 0; f < frames; ++f)
    for (int32_t c = 0; c < channels; ++c) {
      if (f % 3000 == 0) sources[c].startPassage(sources[c].rng.below(2) == 1);
      out[static_cast<size_t>(f) * channels + c] = sources[c].next();
    }
  return out;
}

// The choices of the grid blocks from `firstBlock` on (earlier blocks: the built-in ones).
struct ChoiceChange {
  int32_t firstBlock;
  LevellerChoices choices;
};

// What plivox render gives: a fresh leveller (gains 2.0 each unless given), 1024-frame blocks.
std::vector<int16_t> render(std::vector<int16_t> samples, int32_t channels,
                            const std::vector<ChoiceChange>& changes = {},
                            const int32_t* startGains = nullptr, int32_t finalGains[3] = nullptr) {
  auto state = std::make_unique<LevellerState>();
  resetLevellerState(state.get());
  for (int band = 0; band < bandCount; ++band)
    state->bandGain[band] = startGains ? startGains[band] : freshGain;
  const int32_t frames = static_cast<int32_t>(samples.size()) / channels;
  for (int32_t first = 0, block = 0; first < frames; first += blockFrames, ++block) {
    LevellerChoices choices;
    for (const ChoiceChange& change : changes)
      if (block >= change.firstBlock) choices = change.choices;
    levelBlock(state.get(), choices, samples.data() + static_cast<size_t>(first) * channels,
               frames - first < blockFrames ? frames - first : blockFrames, channels);
  }
  if (finalGains)
    for (int band = 0; band < bandCount; ++band) finalGains[band] = state->bandGain[band];
  return samples;
}

// The first difference of two interleaved streams, with both values in 16-bit steps.
::testing::AssertionResult sameSamples(const std::vector<int16_t>& expected,
                                       const std::vector<float>& actual, int32_t channels) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "lengths " << expected.size() << " and " << actual.size();
  for (size_t i = 0; i < expected.size(); ++i)
    if (sampleFromPcm(expected[i]) != actual[i])
      return ::testing::AssertionFailure()
             << "first difference at frame " << i / channels << ", channel " << i % channels
             << ": expected " << expected[i] << ", got " << actual[i] * 32768.0f;
  return ::testing::AssertionSuccess();
}

// One instance of one of the plug-ins, with the host's planar buffers for a whole stream.
class Instance {
 public:
  explicit Instance(int32_t channels, Host* host = nullptr, bool activate = true)
      : channels_(channels),
        descriptor_(descriptorFor(channels == 2 ? BANDRIDE_LV2_URI_STEREO : BANDRIDE_LV2_URI_MONO)) {
    if (descriptor_ == nullptr) return;
    handle_ = descriptor_->instantiate(descriptor_, 44100, "", host ? host->features : nullptr);
    if (handle_ == nullptr) return;
    const uint32_t first = channels == 2 ? uint32_t{stereoRange} : uint32_t{monoRange};
    for (uint32_t i = 0; i < 3; ++i) descriptor_->connect_port(handle_, first + i, &controls[i]);
    const uint32_t firstMeter = channels == 2 ? uint32_t{stereoGainLow} : uint32_t{monoGainLow};
    for (uint32_t i = 0; i < 4; ++i) descriptor_->connect_port(handle_, firstMeter + i, &meters[i]);
    const uint32_t ceilingOn = channels == 2 ? uint32_t{stereoCeilingOn} : uint32_t{monoCeilingOn};
    descriptor_->connect_port(handle_, ceilingOn, &ceiling[0]);
    descriptor_->connect_port(handle_, ceilingOn + 1, &ceiling[1]);
    descriptor_->connect_port(handle_, ceilingOn + 2, &latency);
    if (activate) descriptor_->activate(handle_);
  }
  ~Instance() {
    if (handle_ == nullptr) return;
    descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool valid() const { return handle_ != nullptr; }
  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor* descriptor() const { return descriptor_; }
  const LV2_State_Interface* stateInterface() const {
    return static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
  }

  // Takes the stream that the following runs work through.
  void load(const std::vector<int16_t>& samples, bool inPlace = false) {
    frames_ = static_cast<int32_t>(samples.size()) / channels_;
    for (int32_t c = 0; c < channels_; ++c) {
      in_[c].assign(frames_, 0.0f);
      out_[c].assign(frames_, -2.0f);  // no sample of the plug-in's is -2
      for (int32_t f = 0; f < frames_; ++f) in_[c][f] = sampleFromPcm(samples[f * channels_ + c]);
    }
    inPlace_ = inPlace;
    position_ = 0;
  }

  // One run call over the next `frames` frames, ports connected at that offset (as hosts
  // connect them afresh before a run).
  void run(uint32_t frames) {
    const uint32_t inPorts[2] = {channels_ == 2 ? uint32_t{stereoInLeft} : uint32_t{monoIn},
                                stereoInRight};
    const uint32_t outPorts[2] = {channels_ == 2 ? uint32_t{stereoOutLeft} : uint32_t{monoOut},
                                 stereoOutRight};
    for (int32_t c = 0; c < channels_; ++c) {
      float* in = in_[c].data() + position_;
      descriptor_->connect_port(handle_, inPorts[c], in);
      descriptor_->connect_port(handle_, outPorts[c], inPlace_ ? in : out_[c].data() + position_);
    }
    descriptor_->run(handle_, frames);
    position_ += static_cast<int32_t>(frames);
  }

  // Runs through the rest of the stream in calls of the sizes of `sizes`, over and over.
  void runAll(const std::vector<uint32_t>& sizes) {
    for (size_t k = 0; position_ < frames_; ++k) {
      uint32_t left = static_cast<uint32_t>(frames_ - position_);
      run(sizes[k % sizes.size()] < left ? sizes[k % sizes.size()] : left);
    }
  }

  // Replaces one input sample of the loaded stream by a float of the host's own.
  void setInput(int32_t frame, int32_t channel, float x) { in_[channel][frame] = x; }

  int32_t position() const { return position_; }

  // The output, interleaved.
  std::vector<float> output() const {
    std::vector<float> out(static_cast<size_t>(frames_) * channels_);
    for (int32_t f = 0; f < frames_; ++f)
      for (int32_t c = 0; c < channels_; ++c)
        out[f * channels_ + c] = (inPlace_ ? in_ : out_)[c][f];
    return out;
  }

  SavedState save(LV2_State_Status* status = nullptr) const {
    SavedState saved;
    LV2_State_Status s = stateInterface()->save(handle_, storeProperty, &saved, 0, nullptr);
    if (status) *status = s;
    return saved;
  }
  LV2_State_Status restore(const SavedState& saved) {
    return stateInterface()->restore(handle_, retrieveProperty, const_cast<SavedState*>(&saved), 0, nullptr);
  }

  // The instance as lilv's functions take it.
  LilvInstance* asLilv() {
    lilv_ = {descriptor_, handle_, nullptr};
    return &lilv_;
  }

  float controls[3] = {18, 2, 0};  // range dB, compression, max EQ dB: the defaults
  float meters[4] = {99, 99, 99, 99};  // gain_low, gain_mid, gain_high, limit (dB)
  float ceiling[2] = {0, -1};  // ceiling_on, ceiling (dBTP): the defaults, off
  float latency = -1;          // output: frames

 private:
  int32_t channels_;
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_ = nullptr;
  std::vector<float> in_[2], out_[2];
  bool inPlace_ = false;
  int32_t frames_ = 0, position_ = 0;
  LilvInstance lilv_{};
};

const char* const gainKeys[3] = {"urn:plivox:bandride:gainLow", "urn:plivox:bandride:gainMiddle",
                                 "urn:plivox:bandride:gainHigh"};

// The three gains of a saved state (0 where one is missing or not a 32-bit atom:Int).
std::vector<int32_t> savedGains(Host& host, const SavedState& saved) {
  std::vector<int32_t> gains(3, 0);
  for (int band = 0; band < 3; ++band) {
    auto found = saved.find(host.urid(gainKeys[band]));
    if (found != saved.end() && found->second.type == host.urid(LV2_ATOM__Int) &&
        found->second.bytes.size() == 4)
      memcpy(&gains[band], found->second.bytes.data(), 4);
  }
  return gains;
}

SavedState stateOf(Host& host, const std::vector<int32_t>& gains) {
  SavedState saved;
  for (int band = 0; band < 3; ++band)
    storeProperty(&saved, host.urid(gainKeys[band]), &gains[band], 4, host.urid(LV2_ATOM__Int),
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  return saved;
}

TEST(Lv2Bundle, HasTheStereoAndTheMonoPlugin) {
  ASSERT_NE(descriptorFor(BANDRIDE_LV2_URI_STEREO), nullptr) << dlerror();
  ASSERT_NE(descriptorFor(BANDRIDE_LV2_URI_MONO), nullptr);
}

TEST(Lv2Samples, SixteenBitValuesPassExactlyAndFloatsAreRoundedAndClipped) {
  for (int32_t v = -32768; v <= 32767; ++v)
    ASSERT_EQ(pcmFromSample(sampleFromPcm(static_cast<int16_t>(v))), v);
  const struct {
    float x;
    int16_t v;
  } cases[] = {
      {0.5f / 32768, 1},      {-1.5f / 32768, -1},       {-0.6f / 32768, -1},
      {100.4f / 32768, 100},  {32767.4f / 32768, 32767}, {1.0f, 32767},
      {-1.0f, -32768},        {-1.5f, -32768},           {1e30f, 32767},
      {INFINITY, 32767},      {-INFINITY, -32768},       {NAN, 0},
      {1e-40f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pcmFromSample(c.x), c.v) << "x * 32768 = " << c.x * 32768;
}

// The conversions of whole runs (vector lanes of either width and the scalar tail) give what
// the one-sample forms give, for every 16-bit value and for floats off the grid, beyond it and
// not numbers.
TEST(Lv2Samples, RunConversionsGiveTheOneSampleValues) {
  Lcg rng{0xF10A7u};
  std::vector<float> floats(65536 + 13);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = sampleFromPcm(static_cast<int16_t>(i));
  const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -5.0f, 1e-40f, -0.0f,
                       0.5f / 32768, 1.5f / 32768, -0.6f / 32768, 32767.5f / 32768, -32768.5f / 32768};
  for (size_t i = 0; i < floats.size(); i += 1 + rng.below(40))
    floats[i] = rng.below(2) ? odd[rng.below(sizeof odd / sizeof *odd)]
                             : static_cast<float>(static_cast<int32_t>(rng.next())) / 4e4f / 32768;
  const int32_t frames = static_cast<int32_t>(floats.size()) / 2;
  std::vector<int16_t> pcm(floats.size());
  std::vector<float> left(frames), right(frames), back(floats.size());
  const bool avx2 = levellerKernelRuns(LevellerKernel::avx2);
  for (bool wide : {false, true}) {
    if (wide && !avx2) continue;
    SCOPED_TRACE(wide ? "AVX2" : "SSE2");
    (wide ? pcmFromStereoAvx2 : pcmFromStereo)(floats.data(), floats.data() + frames, pcm.data(), frames);
    for (int32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(pcm[2 * i], pcmFromSample(floats[i])) << "left " << i << ": " << floats[i];
      ASSERT_EQ(pcm[2 * i + 1], pcmFromSample(floats[frames + i])) << "right " << i;
    }
    (wide ? stereoFromPcmAvx2 : stereoFromPcm)(pcm.data(), left.data(), right.data(), frames);
    for (int32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(left[i], sampleFromPcm(pcm[2 * i])) << i;
      ASSERT_EQ(right[i], sampleFromPcm(pcm[2 * i + 1])) << i;
    }
  }
  const int32_t values = static_cast<int32_t>(floats.size());
  pcmFromMono(floats.data(), pcm.data(), values);
  monoFromPcm(pcm.data(), back.data(), values);
  for (int32_t i = 0; i < values; ++i) {
    ASSERT_EQ(pcm[i], pcmFromSample(floats[i])) << "mono " << i << ": " << floats[i];
    ASSERT_EQ(back[i], sampleFromPcm(pcm[i])) << "mono " << i;
  }
}

// The same conversion inside the plug-in (which is compiled for vector lanes): floats off the
// 16-bit grid level as the 16-bit values that they are taken to.
TEST(Lv2Samples, OddFloatsLevelAsTheValuesTheyAreTakenTo) {
  const struct {
    int32_t frame, channel;
    int16_t v;
    float x;
  } odd[] = {
      {100, 0, 0, NAN},           {200, 1, 32767, INFINITY},      {300, 0, 32767, 1e30f},
      {400, 1, -32768, -5.0f},    {500, 0, 2, 1.5f / 32768},      {600, 1, 0, 0.5f / 32768},
      {700, 0, -1, -0.6f / 32768}, {800, 1, -32768, -INFINITY},
  };
  std::vector<int16_t> input = makeSignal(3000, 2, 6);
  for (const auto& o : odd) input[o.frame * 2 + o.channel] = o.v;
  Instance plugin(2);
  ASSERT_TRUE(plugin.valid());
  plugin.load(input);
  for (const auto& o : odd) plugin.setInput(o.frame, o.channel, o.x);
  plugin.runAll({256});
  EXPECT_TRUE(sameSamples(render(input, 2), plugin.output(), 2));
}

TEST(Lv2Controls, ValuesGoToTheNearestChoice) {
  const float nan = NAN, inf = INFINITY;
  LevellerChoices unconnected = choicesFromControls(nullptr, nullptr, nullptr);
  EXPECT_EQ(unconnected.range, rangeBuiltIn);
  EXPECT_EQ(unconnected.speed, speedBuiltIn);
  EXPECT_EQ(unconnected.bass, bassBuiltIn);
  const struct {
    float value;
    int32_t range, speed, bass;
  } values[] = {  // the same value in each port
      {12, 1, 4, 3},  {18, 2, 4, 3},   {24, 3, 4, 3},  {15, 1, 4, 3},   {15.01f, 2, 4, 3},
      {0, 1, 1, 1},   {1.5f, 1, 1, 1}, {1.6f, 1, 2, 2}, {2.5f, 1, 2, 2}, {2.6f, 1, 3, 2},
      {3, 1, 3, 2},   {4.5f, 1, 4, 2}, {4.6f, 1, 4, 3}, {-5, 1, 1, 1},   {inf, 3, 4, 3},
      {-inf, 1, 1, 1}, {nan, 2, 2, 1},
  };
  for (const auto& c : values) {
    LevellerChoices got = choicesFromControls(&c.value, &c.value, &c.value);
    EXPECT_EQ(got.range, c.range) << "range " << c.value;
    EXPECT_EQ(got.speed, c.speed) << "compression " << c.value;
    EXPECT_EQ(got.bass, c.bass) << "max EQ " << c.value;
  }
}

// The sound does not depend on the host's run sizes: every schedule gives the 1024-frame render.
TEST(Lv2Run, AnyRunSizesGiveTheRenderOfTheStream) {
  const struct {
    const char* name;
    std::vector<uint32_t> sizes;
    bool inPlace;
  } schedules[] = {
      {"1", {1}, false},
      {"7", {7}, true},
      {"64", {64}, false},
      {"1000", {1000}, false},
      {"1024", {1024}, true},
      {"4096", {4096}, false},
      {"changing, with empty runs", {1, 0, 7, 64, 1000, 0, 4096, 3, 1024, 1023, 2049}, false},
  };
  for (int32_t channels : {2, 1}) {
    const std::vector<int16_t> input = makeSignal(30000, channels, 11 + channels);
    const std::vector<int16_t> expected = render(input, channels);
    ASSERT_NE(expected, input) << "the input must be one that the leveller changes";
    for (const auto& schedule : schedules) {
      SCOPED_TRACE(std::string(channels == 2 ? "stereo" : "mono") + ", runs of " + schedule.name +
                   (schedule.inPlace ? ", in place" : ""));
      Instance plugin(channels);
      ASSERT_TRUE(plugin.valid());
      plugin.load(input, schedule.inPlace);
      plugin.runAll(schedule.sizes);
      EXPECT_TRUE(sameSamples(expected, plugin.output(), channels));
    }
  }
}

// No state is shared: instances run by turns give what each gives alone.
TEST(Lv2Run, InterleavedInstancesLevelIndependently) {
  const std::vector<int16_t> a = makeSignal(20000, 2, 1), b = makeSignal(20000, 2, 2),
                             m = makeSignal(20000, 1, 3);
  Instance first(2), second(2), mono(1);
  ASSERT_TRUE(first.valid() && second.valid() && mono.valid());
  second.controls[0] = 24;
  second.controls[1] = 4;
  first.load(a);
  second.load(b);
  mono.load(m);
  const uint32_t sizes[] = {100, 1024, 3, 700, 2000};
  for (size_t k = 0; first.position() < 20000; ++k) {
    uint32_t n = sizes[k % 5];
    uint32_t left = static_cast<uint32_t>(20000 - first.position());
    if (n > left) n = left;
    first.run(n);
    second.run(n);
    mono.run(n);
  }
  EXPECT_TRUE(sameSamples(render(a, 2), first.output(), 2));
  EXPECT_TRUE(sameSamples(render(b, 2, {{0, {3, 4, 1}}}), second.output(), 2));
  EXPECT_TRUE(sameSamples(render(m, 1), mono.output(), 1));
}

// ... and on threads of their own at the same time (a host with several audio threads), where
// ThreadSanitizer would see any state that they share.
TEST(Lv2Run, InstancesOnTwoThreadsLevelIndependently) {
  const std::vector<int16_t> a = makeSignal(40000, 2, 61), m = makeSignal(40000, 1, 62);
  Instance stereo(2), mono(1);
  ASSERT_TRUE(stereo.valid() && mono.valid());
  mono.controls[2] = 3;
  stereo.load(a);
  mono.load(m);
  std::thread other([&] { mono.runAll({300, 1024, 7}); });
  stereo.runAll({512, 1000, 64});
  other.join();
  EXPECT_TRUE(sameSamples(render(a, 2), stereo.output(), 2));
  EXPECT_TRUE(sameSamples(render(m, 1, {{0, {2, 2, 2}}}), mono.output(), 1));
}

// A control read in a run call applies from the next grid block: in the middle of a block it
// waits for the block's end, at a block's start it applies at once.
TEST(Lv2Run, AControlChangeAppliesFromTheNextBlock) {
  const struct {
    uint32_t runFrames;
    int32_t changeAtFrame;  // the change is made before the run that starts here
    int32_t firstBlock;     // the block from which the render takes it
  } cases[] = {{1000, 3000, 3}, {1024, 3072, 3}, {512, 3584, 4}, {1, 1, 1}};
  const std::vector<int16_t> input = makeSignal(12000, 2, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE("runs of " + std::to_string(c.runFrames) + ", change at frame " +
                 std::to_string(c.changeAtFrame));
    Instance plugin(2);
    ASSERT_TRUE(plugin.valid());
    plugin.load(input);
    while (plugin.position() < c.changeAtFrame) plugin.run(c.runFrames);
    plugin.controls[0] = 12;  // range "12 dB"
    plugin.controls[1] = 1;   // "Very soft"
    plugin.controls[2] = 6;   // "+6 dB"
    plugin.runAll({c.runFrames});
    EXPECT_TRUE(sameSamples(render(input, 2, {{c.firstBlock, {1, 1, 3}}}), plugin.output(), 2));
  }
}

// A run of no frames, or with an audio port not connected, does nothing: the stream goes on as
// if the call had not been made. Control ports that are not connected give the built-in choices.
TEST(Lv2Run, UnconnectedPortsAndEmptyRunsAreHarmless) {
  const std::vector<int16_t> input = makeSignal(5000, 2, 9);
  Instance plugin(2);
  ASSERT_TRUE(plugin.valid());
  for (uint32_t port = stereoRange; port <= stereoMaxEq; ++port)
    plugin.descriptor()->connect_port(plugin.handle(), port, nullptr);
  plugin.descriptor()->connect_port(plugin.handle(), stereoPortCount, plugin.controls);  // no such port
  plugin.descriptor()->run(plugin.handle(), 256);  // no audio port connected yet
  plugin.load(input);
  plugin.run(0);
  plugin.run(1500);
  float sentinel[600];
  for (float& s : sentinel) s = -2.0f;
  plugin.descriptor()->connect_port(plugin.handle(), stereoInRight, nullptr);
  plugin.descriptor()->connect_port(plugin.handle(), stereoOutLeft, sentinel);
  plugin.descriptor()->run(plugin.handle(), 600);
  for (float s : sentinel) ASSERT_EQ(s, -2.0f) << "a run with an unconnected input wrote output";
  plugin.runAll({1500});
  EXPECT_TRUE(sameSamples(render(input, 2), plugin.output(), 2));
}

TEST(Lv2Run, RunAllocatesNothing) {
  for (int32_t channels : {2, 1}) {
    const std::vector<int16_t> input = makeSignal(20000, channels, 4);
    Instance plugin(channels);
    ASSERT_TRUE(plugin.valid());
    plugin.load(input);
    const uint32_t sizes[] = {1, 7, 64, 1000, 4096, 1024, 0, 333};
    startCountingAllocations();
    for (size_t k = 0; plugin.position() + 4096 <= 20000; ++k) {
      plugin.controls[0] = k % 2 ? 24 : 12;  // choices change between runs, too
      plugin.ceiling[0] = k % 3 ? 1 : 0;     // the ceiling switched on and off, and moved
      plugin.ceiling[1] = -static_cast<float>(k % 7);
      plugin.run(sizes[k % 8]);
    }
    EXPECT_EQ(stopCountingAllocations(), 0u) << (channels == 2 ? "stereo" : "mono");
  }
}

// An instance takes at instantiate the leveller's work for one 1024-frame grid block, the
// ceiling's stages and little more (a session of many tracks holds one per track), whatever
// block a host may hand.
TEST(Lv2Run, AnInstanceHoldsOneGridBlocksWork) {
  for (int32_t channels : {2, 1}) {
    ASSERT_NE(descriptorFor(channels == 2 ? BANDRIDE_LV2_URI_STEREO : BANDRIDE_LV2_URI_MONO), nullptr);
    startCountingAllocations();
    LiveCeiling ceiling;
    ASSERT_TRUE(startLiveCeiling(&ceiling, 44100, channels, blockFrames));
    stopCountingAllocations();
    const size_t ceilingBytes = countedAllocationBytes();
    startCountingAllocations();
    Instance plugin(channels);
    stopCountingAllocations();
    ASSERT_TRUE(plugin.valid());
    EXPECT_LE(countedAllocationBytes(), sizeof(SmallLevellerState) + ceilingBytes + 64 * 1024)
        << (channels == 2 ? "stereo" : "mono");
  }
}

// The levelled stream through plivox render's ceiling stage (no flush: a live stream goes on):
// the frames that come out, `latency` fewer than went in.
std::vector<int16_t> throughCeiling(std::vector<int16_t> levelled, int32_t channels, double dbtp,
                                    int32_t* latency = nullptr) {
  CeilingStage stage;
  startCeilingStage(&stage, {44100, channels, 16}, 1.0, dbtp, false);
  const int32_t frames = static_cast<int32_t>(levelled.size()) / channels;
  const int32_t out = runCeilingStage(&stage, levelled.data(), frames);
  levelled.resize(static_cast<size_t>(out) * channels);
  if (latency) *latency = ceilingStageLatencyFrames(&stage);
  return levelled;
}

// Silence of `frames` frames, then `samples`.
std::vector<int16_t> afterSilence(int32_t frames, int32_t channels, const std::vector<int16_t>& samples) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels, 0);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

TEST(Lv2Controls, TheCeilingIsAToggleAndALevelClampedToItsRange) {
  const float nan = NAN, inf = INFINITY;
  const CeilingChoice unconnected = ceilingFromControls(nullptr, nullptr);
  EXPECT_FALSE(unconnected.on);
  EXPECT_EQ(unconnected.dbtp, -1.0);
  const struct {
    float value;
    bool on;
    double dbtp;
  } values[] = {  // the same value in both ports
      {0, false, 0},   {1, true, 0},      {0.5f, true, 0}, {-1, false, -1}, {-6.5f, false, -6.5},
      {-20, false, -20}, {-35, false, -20}, {3, true, 0},  {inf, true, 0},  {-inf, false, -20},
      {nan, false, -1},
  };
  for (const auto& c : values) {
    const CeilingChoice got = ceilingFromControls(&c.value, &c.value);
    EXPECT_EQ(got.on, c.on) << c.value;
    EXPECT_EQ(got.dbtp, c.dbtp) << c.value;
  }
}

// Switched on before the stream (hosts set their controls before activate), the output is
// plivox render's: the levelled stream through the ceiling stage, trailing the input by the
// latency that the latency port reports, silence before; whatever the run sizes, and a level
// beyond the range limits as the range's end does.
TEST(Lv2Ceiling, OnTheOutputIsTheRenderThroughTheCeilingStageDelayedByTheLatency) {
  const struct {
    float control;
    double dbtp;
  } ceilings[] = {{-1, -1}, {-6, -6}, {-35, -20}, {2, 0}};
  const std::vector<std::vector<uint32_t>> schedules = {
      {1}, {77}, {1024}, {4096}, {1000, 3, 0, 2049, 512}};
  for (int32_t channels : {2, 1}) {
    const std::vector<int16_t> input = makeSignal(30000, channels, 71 + channels);
    const std::vector<int16_t> levelled = render(input, channels);
    for (const auto& ceiling : ceilings) {
      int32_t latency = 0;
      const std::vector<int16_t> expected = throughCeiling(levelled, channels, ceiling.dbtp, &latency);
      ASSERT_GT(latency, 0);
      const std::vector<int16_t> unlimited(levelled.begin(),
                                           levelled.end() - static_cast<ptrdiff_t>(latency) * channels);
      ASSERT_NE(expected, unlimited) << "the limiter must act on the input at " << ceiling.dbtp;
      for (const auto& sizes : schedules) {
        SCOPED_TRACE(std::string(channels == 2 ? "stereo" : "mono") + " at " +
                     std::to_string(ceiling.control) + " dBTP, runs of " + std::to_string(sizes[0]));
        Instance plugin(channels, nullptr, false);
        ASSERT_TRUE(plugin.valid());
        plugin.ceiling[0] = 1;
        plugin.ceiling[1] = ceiling.control;
        plugin.descriptor()->activate(plugin.handle());
        plugin.load(input, sizes[0] == 77);  // in place, for one of the schedules
        plugin.runAll(sizes);
        EXPECT_EQ(plugin.latency, static_cast<float>(latency));
        EXPECT_TRUE(sameSamples(afterSilence(latency, channels, expected), plugin.output(), channels));
      }
    }
  }
}

// While the stream runs: a new level applies within the lookahead (no sample above it after
// that), switching off takes the stream back to the leveller's own output at once with no
// latency, switching on again starts a fresh limiter (silence for the latency, then the
// levelled stream through it).
TEST(Lv2Ceiling, ChangesWhileTheStreamRunsApplyAtOnce) {
  const std::vector<int16_t> input = makeSignal(60000, 2, 81);
  const std::vector<int16_t> levelled = render(input, 2);
  Instance plugin(2, nullptr, false);
  ASSERT_TRUE(plugin.valid());
  plugin.ceiling[0] = 1;
  plugin.descriptor()->activate(plugin.handle());
  plugin.load(input);
  while (plugin.position() < 20000) plugin.run(500);
  const float latency = plugin.latency;
  ASSERT_GT(latency, 0.0f);
  plugin.ceiling[1] = -6;
  while (plugin.position() < 40000) plugin.run(500);
  EXPECT_EQ(plugin.latency, latency);
  plugin.ceiling[0] = 0;
  while (plugin.position() < 50000) plugin.run(500);
  EXPECT_EQ(plugin.latency, 0.0f);
  plugin.ceiling[0] = 1;
  plugin.runAll({500});
  EXPECT_EQ(plugin.latency, latency);

  const std::vector<float> out = plugin.output();
  const int32_t settled = 20000 + 2 * static_cast<int32_t>(latency);
  const float top = static_cast<float>(pow(10.0, -6.0 / 20)) + 1.0f / 32768;
  bool over = false;
  for (int32_t i = 2 * 10000; i < 2 * 20000; ++i) over |= fabsf(out[i]) > top;
  EXPECT_TRUE(over) << "the stream must reach above -6 dBFS before the change";
  for (int32_t i = 2 * settled; i < 2 * 40000; ++i)
    ASSERT_LE(fabsf(out[i]), top) << "frame " << i / 2 << " after the change to -6 dBTP";
  const std::vector<int16_t> off(levelled.begin() + 2 * 40000, levelled.begin() + 2 * 50000);
  EXPECT_TRUE(sameSamples(off, {out.begin() + 2 * 40000, out.begin() + 2 * 50000}, 2));
  // On again: the stage kept for it, retuned from the activate's -1 to -6 dBTP, against one
  // started at -6: the same but for the last step of rounding.
  const std::vector<int16_t> on = afterSilence(static_cast<int32_t>(latency), 2,
      throughCeiling({levelled.begin() + 2 * 50000, levelled.end()}, 2, -6));
  for (size_t i = 0; i < on.size(); ++i)
    ASSERT_NEAR(out[2 * 50000 + i] * 32768.0f, on[i], 1.0f) << "frame " << 50000 + i / 2;
}

// A Q17 gain in dB, as the meters show it (their range ends at -24 dB).
double shownDb(int32_t gain) {
  return gain <= 0 ? -24.0 : std::max(-24.0, 20.0 * log10(gain / 131072.0));
}

// After every run the meters show the band gains as the run left them and the lowest limiter
// gain of the run (or 1.0, 0 dB): checked against a leveller that levels the same stream one
// frame at a time, whose limiter gains are looked at after every frame. The stream is quiet
// (no limiter acts), then full-scale square waves (the limiters cut), then quiet again while
// the cut limiters recover.
TEST(Lv2Meters, ShowTheGainsAndTheDeepestLimiterCutOfEachRun) {
  for (int32_t channels : {2, 1}) {
    SCOPED_TRACE(channels == 2 ? "stereo" : "mono");
    std::vector<int16_t> input = makeSignal(60000, channels, 21);
    for (size_t i = 0; i < input.size(); ++i) {
      const size_t frame = i / channels;
      if (frame >= 20000 && frame < 40000)
        input[i] = (frame / 50) % 2 ? 32767 : -32768;
      else
        input[i] = static_cast<int16_t>(input[i] / 16);
    }
    Instance plugin(channels);
    ASSERT_TRUE(plugin.valid());
    plugin.load(input);
    auto oracle = std::make_unique<LevellerState>();
    for (int band = 0; band < bandCount; ++band) oracle->bandGain[band] = freshGain;
    LevellerBlock block;
    std::vector<int16_t> pcm = input;
    bool quietCut = false, loudCut = false;
    const uint32_t sizes[] = {300, 1024, 77, 4096, 1, 2500};
    for (size_t k = 0; plugin.position() < 60000; ++k) {
      const int32_t first = plugin.position();
      const uint32_t frames = std::min<uint32_t>(sizes[k % 6], 60000 - first);
      plugin.run(frames);
      int32_t lowest = q17One;
      auto note = [&] {
        for (int band = 0; band < bandCount; ++band)
          for (int32_t c = 0; c < channels; ++c)
            lowest = std::min(lowest, oracle->limiterGain[band][c]);
      };
      note();
      for (int32_t f = first; f < first + static_cast<int32_t>(frames); ++f) {
        if (f % blockFrames == 0) beginLevellerBlock(oracle.get(), {}, blockFrames, channels, &block);
        levelBlockPiece(oracle.get(), &block, pcm.data() + static_cast<size_t>(f) * channels, 1);
        note();
      }
      SCOPED_TRACE(::testing::Message() << "run of " << frames << " frames from " << first);
      for (int band = 0; band < bandCount; ++band)
        ASSERT_NEAR(plugin.meters[band], shownDb(oracle->bandGain[band]), 1e-3) << band;
      ASSERT_NEAR(plugin.meters[3], shownDb(lowest), 1e-3);
      ASSERT_LE(plugin.meters[3], 0.0f);
      if (first + static_cast<int32_t>(frames) <= 20000) quietCut |= plugin.meters[3] != 0.0f;
      if (first >= 20000 && first < 40000) loudCut |= plugin.meters[3] < -1.0f;
    }
    EXPECT_FALSE(quietCut) << "a limiter acted on the quiet passage";
    EXPECT_TRUE(loudCut) << "no limiter acted on the square waves";
  }
}

// The learnt band gains go into the host's state and come back from it: a new instance that
// restores them levels as the leveller does from those gains.
TEST(Lv2State, SavedGainsRestoreIntoANewInstance) {
  Host host;
  const std::vector<int16_t> first = makeSignal(40000, 2, 21), next = makeSignal(20000, 2, 22);
  int32_t learnt[3];
  render(first, 2, {}, nullptr, learnt);

  Instance before(2, &host);
  ASSERT_TRUE(before.valid());
  EXPECT_EQ(savedGains(host, before.save()), std::vector<int32_t>(3, freshGain));
  before.load(first);
  before.runAll({777});
  LV2_State_Status status;
  const SavedState saved = before.save(&status);
  EXPECT_EQ(status, LV2_STATE_SUCCESS);
  EXPECT_EQ(savedGains(host, saved), std::vector<int32_t>(learnt, learnt + 3));
  EXPECT_NE(savedGains(host, saved), std::vector<int32_t>(3, freshGain)) << "nothing was learnt";
  for (const auto& property : saved)
    EXPECT_EQ(property.second.flags, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

  Instance after(2, &host);
  ASSERT_TRUE(after.valid());
  EXPECT_EQ(after.restore(saved), LV2_STATE_SUCCESS);
  EXPECT_EQ(savedGains(host, after.save()), savedGains(host, saved));
  after.load(next);
  after.runAll({1024});
  EXPECT_TRUE(sameSamples(render(next, 2, {}, learnt), after.output(), 2));
}

// What restore makes of states that it did not write: missing or mistyped gains fall back to a
// fresh instance's 2.0, a gain below 1.0 is read as 1.0 and one above what the riders can reach
// as the highest they can reach (as plugin.ini's are).
TEST(Lv2State, RestoreOfOddStatesGivesDefinedGains) {
  Host host;
  const LV2_URID intType = host.urid(LV2_ATOM__Int), floatType = host.urid(LV2_ATOM__Float);
  const int32_t stored[3] = {1000, 0, -5};
  const float asFloat = 3.0f;
  const int64_t wide = 0x60000;

  SavedState low = stateOf(host, {stored[0], stored[1], stored[2]});
  SavedState big = stateOf(host, {1048576, 0x20000, 0x7FFFFFFF});
  SavedState partial;
  storeProperty(&partial, host.urid(gainKeys[1]), &stored[0], 4, intType, 0);
  SavedState mistyped = stateOf(host, {0x30000, 0x30000, 0x30000});
  storeProperty(&mistyped, host.urid(gainKeys[0]), &asFloat, 4, floatType, 0);
  storeProperty(&mistyped, host.urid(gainKeys[2]), &wide, 8, intType, 0);

  const struct {
    const char* name;
    const SavedState* state;
    std::vector<int32_t> gains;
    LV2_State_Status status;
  } cases[] = {
      {"empty", nullptr, {freshGain, freshGain, freshGain}, LV2_STATE_SUCCESS},
      {"below 1.0", &low, {0x20000, 0x20000, 0x20000}, LV2_STATE_SUCCESS},
      {"large", &big, {1048576, 0x20000, highestBandGain()}, LV2_STATE_SUCCESS},
      {"one key", &partial, {freshGain, 0x20000, freshGain}, LV2_STATE_SUCCESS},
      {"mistyped", &mistyped, {freshGain, 0x30000, freshGain}, LV2_STATE_ERR_BAD_TYPE},
  };
  const SavedState empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance plugin(1, &host);
    ASSERT_TRUE(plugin.valid());
    plugin.restore(stateOf(host, {0x50000, 0x50000, 0x50000}));
    EXPECT_EQ(plugin.restore(c.state ? *c.state : empty), c.status);
    EXPECT_EQ(savedGains(host, plugin.save()), c.gains);
  }
}

TEST(Lv2State, WithoutUridMapStateIsRefusedAndRunWorks) {
  Instance plugin(1);
  ASSERT_TRUE(plugin.valid());
  LV2_State_Status status;
  EXPECT_TRUE(plugin.save(&status).empty());
  EXPECT_EQ(status, LV2_STATE_ERR_NO_FEATURE);
  EXPECT_EQ(plugin.restore({}), LV2_STATE_ERR_NO_FEATURE);
  const std::vector<int16_t> input = makeSignal(3000, 1, 8);
  plugin.load(input);
  plugin.runAll({500});
  EXPECT_TRUE(sameSamples(render(input, 1), plugin.output(), 1));
}

// activate starts a new stream (filters and limiters afresh, the grid from the next frame) and
// keeps the learnt gains, which a host may have just restored.
TEST(Lv2State, ActivateKeepsTheLearntGains) {
  Host host;
  const std::vector<int16_t> first = makeSignal(9000, 2, 31), next = makeSignal(9000, 2, 32);
  Instance plugin(2, &host);
  ASSERT_TRUE(plugin.valid());
  plugin.load(first);
  plugin.runAll({500});
  const std::vector<int32_t> learnt = savedGains(host, plugin.save());
  plugin.descriptor()->deactivate(plugin.handle());
  plugin.descriptor()->activate(plugin.handle());
  EXPECT_EQ(savedGains(host, plugin.save()), learnt);
  plugin.load(next);
  plugin.runAll({300});
  EXPECT_TRUE(sameSamples(render(next, 2, {}, learnt.data()), plugin.output(), 2));
}

// save may run on another thread while run goes on: every state it saves is the gains of one
// moment between two run calls, never a mix of two.
TEST(Lv2State, SaveDuringRunSavesTheGainsOfOneMoment) {
  Host host;
  host.urid(LV2_ATOM__Int);
  for (const char* key : gainKeys) host.urid(key);  // mapped before the threads start
  const std::vector<int16_t> input = makeSignal(60000, 2, 41);
  Instance plugin(2, &host);
  ASSERT_TRUE(plugin.valid());
  plugin.controls[1] = 4;  // "Hard": the gains move a lot

  std::set<std::vector<int32_t>> published = {savedGains(host, plugin.save())};
  std::vector<std::vector<int32_t>> seen;
  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  std::thread saver([&] {
    while (!done.load()) {
      seen.push_back(savedGains(host, plugin.save()));
      saves.fetch_add(1);
    }
  });
  while (saves.load() == 0) std::this_thread::yield();
  do {  // the stream over and over, until the saves and the runs have overlapped long enough
    plugin.load(input);
    while (plugin.position() + 64 <= 60000) {
      plugin.run(64);
      published.insert(savedGains(host, plugin.save()));
    }
  } while (saves.load() < 1000);
  done = true;
  saver.join();
  for (const auto& gains : seen)
    ASSERT_TRUE(published.count(gains)) << gains[0] << " " << gains[1] << " " << gains[2];
}

// The control ports for lilv's port-value callbacks, by symbol.
struct PortValues {
  Instance* instance;
  LV2_URID floatType;

  float* control(const char* symbol) const {
    static const char* const symbols[3] = {"range", "compression", "max_eq"};
    for (int i = 0; i < 3; ++i)
      if (strcmp(symbol, symbols[i]) == 0) return &instance->controls[i];
    return nullptr;
  }
};

const void* getPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
  const PortValues* ports = static_cast<const PortValues*>(user);
  float* value = ports->control(symbol);
  *size = value ? sizeof(float) : 0;
  *type = value ? ports->floatType : 0;
  return value;
}

void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  const PortValues* ports = static_cast<const PortValues*>(user);
  float* control = ports->control(symbol);
  if (control && size == sizeof(float) && type == ports->floatType) memcpy(control, value, size);
}

// The state through lilv, the LV2 hosts' own library, as a host keeps a preset: saved from one
// instance, with the control values, into Turtle text, read back and restored into another.
TEST(Lv2LilvState, GainsAndControlsComeBackFromAPresetsTurtle) {
  std::string bundles = BANDRIDE_LV2_BINARY;
  bundles.erase(bundles.rfind("/bandride.lv2/"));
  setenv("LV2_PATH", bundles.c_str(), 1);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri = lilv_new_uri(world, BANDRIDE_LV2_URI_STEREO);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  ASSERT_NE(plugin, nullptr);
  // lilv reads a plug-in's ports when first asked about them, as a host does before it
  // connects any; saving a state with port values relies on that.
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), uint32_t{stereoPortCount});

  Host host;
  Instance before(2, &host), after(2, &host);
  ASSERT_TRUE(before.valid() && after.valid());
  before.controls[0] = 24;
  before.controls[1] = 3;
  before.controls[2] = 6;
  before.load(makeSignal(30000, 2, 51));
  before.runAll({1024});
  const std::vector<int32_t> learnt = savedGains(host, before.save());
  ASSERT_NE(learnt, std::vector<int32_t>(3, freshGain)) << "nothing was learnt";

  PortValues beforePorts{&before, host.urid(LV2_ATOM__Float)};
  LilvState* saved = lilv_state_new_from_instance(
      plugin, before.asLilv(), &host.map, nullptr, nullptr, nullptr, nullptr, getPortValue,
      &beforePorts, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(saved, nullptr);
  char* text = lilv_state_to_string(world, &host.map, &host.unmap, saved, "urn:plivox:test:preset", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(strstr(text, "urn:plivox:bandride:gainMiddle"), nullptr) << text;
  LilvState* read = lilv_state_new_from_string(world, &host.map, text);
  ASSERT_NE(read, nullptr) << text;

  PortValues afterPorts{&after, host.urid(LV2_ATOM__Float)};
  lilv_state_restore(read, after.asLilv(), setPortValue, &afterPorts, 0, nullptr);
  EXPECT_EQ(savedGains(host, after.save()), learnt) << text;
  EXPECT_EQ(after.controls[0], 24);
  EXPECT_EQ(after.controls[1], 3);
  EXPECT_EQ(after.controls[2], 6);

  lilv_state_free(read);
  lilv_free(text);
  lilv_state_free(saved);
  lilv_node_free(uri);
  lilv_world_free(world);
}

// The bundle's presets as lilv lists them to a host: for both plug-ins, the names and labels
// that other programs rely on (written out here, not taken from the table), each with the
// table's port values. Loading one sets the controls and starts the riders afresh, and the
// instance then levels as the preset's choices do.
TEST(Lv2Presets, LilvListsEachPresetForBothPluginsWithTheTablesValues) {
  const std::map<std::string, std::string> contract = {
      {"urn:plivox:bandride:preset:speech", "Speech"},
      {"urn:plivox:bandride:preset:music-gentle", "Music, gentle"},
      {"urn:plivox:bandride:preset:tv-night", "TV and film night"},
      {"urn:plivox:bandride:preset:podcast", "Podcast"},
  };
  std::string bundles = BANDRIDE_LV2_BINARY;
  bundles.erase(bundles.rfind("/bandride.lv2/"));
  setenv("LV2_PATH", bundles.c_str(), 1);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
  Host host;
  for (int32_t channels : {2, 1}) {
    SCOPED_TRACE(channels == 2 ? "stereo" : "mono");
    LilvNode* uri = lilv_new_uri(world, channels == 2 ? BANDRIDE_LV2_URI_STEREO : BANDRIDE_LV2_URI_MONO);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    std::map<std::string, std::string> listed;
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH (nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      lilv_world_load_resource(world, preset);
      LilvNode* name = lilv_world_get(world, preset, label, nullptr);
      listed[lilv_node_as_uri(preset)] = name ? lilv_node_as_string(name) : "(no label)";
      lilv_node_free(name);
    }
    EXPECT_EQ(listed, contract);

    for (const LevellerPreset& p : levellerPresets) {
      SCOPED_TRACE(p.name);
      LilvNode* presetUri = lilv_new_uri(world, (std::string("urn:plivox:bandride:preset:") + p.name).c_str());
      LilvState* state = lilv_state_new_from_world(world, &host.map, presetUri);
      ASSERT_NE(state, nullptr);
      Instance instance(channels, &host);
      ASSERT_TRUE(instance.valid());
      instance.load(makeSignal(20000, channels, 3));
      instance.runAll({4096});
      ASSERT_NE(savedGains(host, instance.save()), std::vector<int32_t>(3, freshGain));
      instance.controls[0] = instance.controls[1] = instance.controls[2] = -1;
      PortValues ports{&instance, host.urid(LV2_ATOM__Float)};
      lilv_state_restore(state, instance.asLilv(), setPortValue, &ports, 0, nullptr);
      EXPECT_EQ(instance.controls[0], p.rangeDb);
      EXPECT_EQ(instance.controls[1], p.compression);
      EXPECT_EQ(instance.controls[2], p.maxEqDb);
      // A preset holds no gains, so (as for any state without them) the riders start afresh.
      EXPECT_EQ(savedGains(host, instance.save()), std::vector<int32_t>(3, freshGain));
      const std::vector<int16_t> input = makeSignal(20000, channels, 61);
      instance.descriptor()->deactivate(instance.handle());  // a new stream
      instance.descriptor()->activate(instance.handle());
      instance.load(input);
      instance.runAll({4096});
      const LevellerChoices choices = {presetRangeChoice(p), presetSpeedChoice(p), presetBassChoice(p)};
      EXPECT_TRUE(sameSamples(render(input, channels, {{0, choices}}), instance.output(), channels));
      lilv_state_free(state);
      lilv_node_free(presetUri);
    }
    lilv_nodes_free(presets);
    lilv_node_free(uri);
  }
  lilv_node_free(label);
  lilv_node_free(presetClass);
  lilv_world_free(world);
}

}  // namespace
