// The records handed to the player: the static DspHeader with its getModule, the one static
// DspModule "Marrowvane" with its four operations, and the exported getter.
// Threads: the player's threads read the records; the player writes the module's two handles
// once, before init or config. No lock.
#include <windows.h>

#include "leveller_settings.h"
#include "plivox_dsp.h"
#include "process_samples.h"
#include "settings_dialog.h"

#ifdef _WIN32
#define BANDRIDE_EXPORT  // the .def file names the one export
#else
#define BANDRIDE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

void config(DspModule* module) { runLevellerDialog(module); }

int32_t init(DspModule* module) {
  loadLevellerSettings(module, &levellerSettings, &levellerState);
  return 0;
}

void quit(DspModule* module) { saveLevellerSettings(module, &levellerSettings, &levellerState); }

DspModule levellerModule = {
    "Marrowvane", nullptr, nullptr, config, init, processSamples, quit, nullptr,
};

DspModule* getModule(int32_t index) { return index == 0 ? &levellerModule : nullptr; }

DspHeader header = {0x20, "Marrowvane PRO (*REBUILD*)", getModule};

}  // namespace

extern "C" BANDRIDE_EXPORT DspHeader* plivoxDSPGetHeader2(void) { return &header; }
