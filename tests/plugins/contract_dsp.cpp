// A contract-checking DSP plug-in for the host's tests. It logs every call and breach, and
// changes 16-bit blocks in a way that depends on where each block starts: every sample gets
// the running block number added (wrapping), so a host that cut or ordered blocks differently
// in two runs gives different bytes. Other widths pass untouched.
// Called on the host's thread only; no lock.
#include <stdint.h>

#include "contract_log.h"
#include "plivox_dsp.h"

namespace {

bool initialised = false;
uint32_t blocks = 0;

extern DspModule module;

void checkHandles(const char* call) {
  if (!module.parentWindow || !module.libraryInstance)
    logViolation("dsp.%s before the handles were filled", call);
}

void config(DspModule* self) {
  checkHandles("config");
  logCall("dsp.config %s", self == &module ? "module" : "other");
}

int32_t init(DspModule* self) {
  checkHandles("init");
  if (self != &module) logViolation("dsp.init with another record");
  initialised = true;
  logCall("dsp.init");
  return 0;
}

int32_t processSamples(DspModule* self, int16_t* samples, int32_t frames, int32_t bits,
                       int32_t channels) {
  logCall("dsp.process %d %d %d", frames, bits, channels);
  if (!initialised) logViolation("dsp.process before init");
  if (self != &module) logViolation("dsp.process with another record");
  if (frames <= 0 || !samples) logViolation("dsp.process of an empty block");
  ++blocks;
  if (bits == 16 && samples)
    for (int32_t i = 0; i < frames * channels; ++i)
      samples[i] = (int16_t)(uint16_t)((uint16_t)samples[i] + blocks);
  // PLIVOX_CONTRACT_DSP_KEEP=N: hand back at most N frames of each block, as a DSP that
  // shortens blocks does.
  long keep = environmentInteger("PLIVOX_CONTRACT_DSP_KEEP", frames);
  return keep < frames ? (int32_t)keep : frames;
}

void quit(DspModule* self) {
  if (self != &module) logViolation("dsp.quit with another record");
  logCall("dsp.quit");
  initialised = false;
}

DspModule* getModule(int32_t index) { return index == 0 ? &module : nullptr; }

DspModule module = {"contract_dsp", nullptr, nullptr, config, init, processSamples, quit, nullptr};
DspHeader header = {PLIVOX_DSP_VERSION, "contract DSP", getModule};

}  // namespace

extern "C" CONTRACT_EXPORT DspHeader* plivoxDSPGetHeader2(void) { return &header; }
