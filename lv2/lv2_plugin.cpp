// The LV2 plug-ins of the bandride.lv2 bundle: the two descriptors (stereo and mono) and their
// callbacks. Each instance owns its own LevellerState, so several instances in one process
// level independently.
//
// How a run call goes: the controls are read once (and the latency they cause written); the
// call's frames are cut where the stream's 1024-frame grid has a block boundary, and each
// piece is taken to 16 bits (all inputs first, so that in-place buffers are safe), levelled as
// the next piece of its grid block, passed through the ceiling while it is on
// (live_ceiling.h), and written back as floats. A grid block takes its choices when it
// begins, so a control change applies from the next block at the latest, as a dialog change
// does in the player. At its end the meters are written (meters.h). Nothing in run allocates,
// locks, or touches a file or the console.
// Threads: see lv2_instance.h.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <math.h>
#include <string.h>

#include <new>

#include "control_choices.h"
#include "kernels.h"
#include "lv2_instance.h"
#include "lv2_ports.h"
#include "lv2_state.h"
#include "float_pcm16.h"
#include "float_pcm16_avx2.h"

namespace {

void currentGains(const BandrideInstance* self, int32_t gains[bandCount]) {
  for (int band = 0; band < bandCount; ++band)
    gains[band] = self->leveller->bandGain[band].load(std::memory_order_relaxed);
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
  BandrideInstance* self = new (std::nothrow) BandrideInstance{};
  if (self == nullptr) return nullptr;
  self->leveller = new (std::nothrow) SmallLevellerState;
  if (self->leveller == nullptr) {
    delete self;
    return nullptr;
  }
  self->channelCount = strcmp(descriptor->URI, BANDRIDE_LV2_URI_STEREO) == 0 ? 2 : 1;
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f)
    if (strcmp((*f)->URI, LV2_URID__map) == 0) self->map = static_cast<LV2_URID_Map*>((*f)->data);
  resetLevellerState(self->leveller);
  for (int band = 0; band < bandCount; ++band)
    self->leveller->bandGain[band].store(unlearntBandGain, std::memory_order_relaxed);
  int32_t gains[bandCount];
  currentGains(self, gains);
  publishGains(self->published, gains);
  self->blockFramesDone = levellerBlockFrames;
  if (!startLiveCeiling(&self->ceiling, static_cast<int32_t>(lround(sampleRate)),
                        self->channelCount, levellerBlockFrames)) {
    delete self->leveller;
    delete self;
    return nullptr;
  }
  // The kernel is chosen here, not in the first run call; the conversions follow it (so that
  // a forced kernel forces them too).
  self->wideConversions = levellerKernel() == LevellerKernel::avx2;
  return self;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  BandrideInstance* self = static_cast<BandrideInstance*>(handle);
  float* buffer = static_cast<float*>(data);
  if (self->channelCount == 2) {
    switch (port) {
      case stereoInLeft: self->audioIn[0] = buffer; break;
      case stereoInRight: self->audioIn[1] = buffer; break;
      case stereoOutLeft: self->audioOut[0] = buffer; break;
      case stereoOutRight: self->audioOut[1] = buffer; break;
      case stereoRange: self->rangeDb = buffer; break;
      case stereoCompression: self->compression = buffer; break;
      case stereoMaxEq: self->maxEqDb = buffer; break;
      case stereoGainLow: self->meters.gainDb[bandLow] = buffer; break;
      case stereoGainMid: self->meters.gainDb[bandMiddle] = buffer; break;
      case stereoGainHigh: self->meters.gainDb[bandHigh] = buffer; break;
      case stereoLimit: self->meters.limitDb = buffer; break;
      case stereoCeilingOn: self->ceilingOn = buffer; break;
      case stereoCeiling: self->ceilingDbtp = buffer; break;
      case stereoLatency: self->latencyFrames = buffer; break;
      default: break;
    }
  } else {
    switch (port) {
      case monoIn: self->audioIn[0] = buffer; break;
      case monoOut: self->audioOut[0] = buffer; break;
      case monoRange: self->rangeDb = buffer; break;
      case monoCompression: self->compression = buffer; break;
      case monoMaxEq: self->maxEqDb = buffer; break;
      case monoGainLow: self->meters.gainDb[bandLow] = buffer; break;
      case monoGainMid: self->meters.gainDb[bandMiddle] = buffer; break;
      case monoGainHigh: self->meters.gainDb[bandHigh] = buffer; break;
      case monoLimit: self->meters.limitDb = buffer; break;
      case monoCeilingOn: self->ceilingOn = buffer; break;
      case monoCeiling: self->ceilingDbtp = buffer; break;
      case monoLatency: self->latencyFrames = buffer; break;
      default: break;
    }
  }
}

// A new stream: the split filters and the limiters start afresh and the grid restarts at the
// next frame. The learnt band gains stay: they are the instance's state, which the host may
// just have restored. The ceiling starts afresh at what its ports hold (hosts set the controls
// before they activate), so that the stream is limited exactly as `plivox render --ceiling`
// limits it.
void activate(LV2_Handle handle) {
  BandrideInstance* self = static_cast<BandrideInstance*>(handle);
  int32_t gains[bandCount];
  currentGains(self, gains);
  resetLevellerState(self->leveller);
  for (int band = 0; band < bandCount; ++band)
    self->leveller->bandGain[band].store(gains[band], std::memory_order_relaxed);
  self->blockFramesDone = levellerBlockFrames;
  restartLiveCeiling(&self->ceiling, ceilingFromControls(self->ceilingOn, self->ceilingDbtp));
}

// The frames [first, first + frames) of the run, within one grid block: to 16 bits (every input
// read before any output is written, so that in-place buffers are safe), levelled, back to
// floats.
void levelPiece(BandrideInstance* self, uint32_t first, int32_t frames) {
  int16_t* pcm = self->pcm;
  if (self->channelCount == 2 && self->wideConversions)
    pcmFromStereoAvx2(self->audioIn[0] + first, self->audioIn[1] + first, pcm, frames);
  else if (self->channelCount == 2)
    pcmFromStereo(self->audioIn[0] + first, self->audioIn[1] + first, pcm, frames);
  else
    pcmFromMono(self->audioIn[0] + first, pcm, frames);
  levelBlockPiece(self->leveller, &self->block, pcm, frames);
  runLiveCeiling(&self->ceiling, pcm, frames);
  if (self->channelCount == 2 && self->wideConversions)
    stereoFromPcmAvx2(pcm, self->audioOut[0] + first, self->audioOut[1] + first, frames);
  else if (self->channelCount == 2)
    stereoFromPcm(pcm, self->audioOut[0] + first, self->audioOut[1] + first, frames);
  else
    monoFromPcm(pcm, self->audioOut[0] + first, frames);
}

void run(LV2_Handle handle, uint32_t sampleCount) {
  BandrideInstance* self = static_cast<BandrideInstance*>(handle);
  const int32_t channels = self->channelCount;
  followCeilingChoice(&self->ceiling, ceilingFromControls(self->ceilingOn, self->ceilingDbtp));
  if (self->latencyFrames != nullptr)
    *self->latencyFrames = static_cast<float>(liveCeilingLatencyFrames(&self->ceiling));
  for (int32_t c = 0; c < channels; ++c)
    if (self->audioIn[c] == nullptr || self->audioOut[c] == nullptr) return;  // not connected
  const LevellerChoices choices =
      choicesFromControls(self->rangeDb, self->compression, self->maxEqDb);
  startLimitMeter(self->leveller, channels);

  for (uint32_t done = 0; done < sampleCount;) {
    if (self->blockFramesDone >= levellerBlockFrames) {
      beginLevellerBlock(self->leveller, choices, levellerBlockFrames, channels, &self->block);
      self->blockFramesDone = 0;
    }
    uint32_t room = static_cast<uint32_t>(levellerBlockFrames - self->blockFramesDone);
    const int32_t frames = static_cast<int32_t>(sampleCount - done < room ? sampleCount - done : room);
    levelPiece(self, done, frames);
    self->blockFramesDone += frames;
    done += static_cast<uint32_t>(frames);
  }
  int32_t gains[bandCount];
  currentGains(self, gains);
  publishGains(self->published, gains);
  writeMeters(self->meters, self->leveller);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
  BandrideInstance* self = static_cast<BandrideInstance*>(handle);
  delete self->leveller;
  delete self;
}

const void* extensionData(const char* uri) {
  return strcmp(uri, LV2_STATE__interface) == 0 ? &bandrideStateInterface : nullptr;
}

const LV2_Descriptor descriptors[2] = {
    {BANDRIDE_LV2_URI_STEREO, instantiate, connectPort, activate, run, deactivate, cleanup,
     extensionData},
    {BANDRIDE_LV2_URI_MONO, instantiate, connectPort, activate, run, deactivate, cleanup,
     extensionData},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < 2 ? &descriptors[index] : nullptr;
}
