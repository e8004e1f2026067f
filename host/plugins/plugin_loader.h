// Loads output and DSP plug-ins by path with LoadLibraryA/GetProcAddress, fills the handles
// that they rely on, runs their init and quit, and passes blocks through the DSP. Runs on the
// host's one thread; the plug-ins' records are theirs, the host only writes the handle fields.
#pragma once
#include <windows.h>

#include <string>

#include "pcm_format.h"
#include "plivox_dsp.h"
#include "plivox_out.h"

// Each owns its library: at its end (or at stop*Plugin, earlier) it quits if init ran and
// unloads. It moves, it is not copied.
struct OutputPlugin {
  HMODULE library = nullptr;
  OutputModule* module = nullptr;
  std::string path;
  bool started = false;  // init has run, so quit must

  OutputPlugin() = default;
  OutputPlugin(OutputPlugin&& other) noexcept { *this = static_cast<OutputPlugin&&>(other); }
  OutputPlugin& operator=(OutputPlugin&& other) noexcept;
  OutputPlugin(const OutputPlugin&) = delete;
  OutputPlugin& operator=(const OutputPlugin&) = delete;
  ~OutputPlugin();
};

struct DspPlugin {
  HMODULE library = nullptr;
  DspHeader* header = nullptr;
  DspModule* module = nullptr;
  std::string path;
  bool started = false;  // init has run, so quit must

  DspPlugin() = default;
  DspPlugin(DspPlugin&& other) noexcept { *this = static_cast<DspPlugin&&>(other); }
  DspPlugin& operator=(DspPlugin&& other) noexcept;
  DspPlugin(const DspPlugin&) = delete;
  DspPlugin& operator=(const DspPlugin&) = delete;
  ~DspPlugin();
};

bool loadOutputPlugin(const std::string& path, OutputPlugin* plugin, std::string* error);
bool loadDspPlugin(const std::string& path, DspPlugin* plugin, std::string* error);
// Both kinds: which one a library is, for the config and about commands.
bool isOutputPlugin(const std::string& path);

// Fill the handles (the host's window and the plug-in's own module), then init.
void startOutputPlugin(OutputPlugin* plugin, HWND window);
void startDspPlugin(DspPlugin* plugin, HWND window);
// quit (if init ran: a DSP's quit saves its settings, which must not be clobbered by
// defaults), then unload. Safe on a plug-in that was never loaded.
void stopOutputPlugin(OutputPlugin* plugin);
void stopDspPlugin(DspPlugin* plugin);

// Hands one block to the DSP with its format (a null plugin leaves it alone); returns the
// frames to pass on: the count that processSamples returned, never more than `frames`.
int32_t applyDsp(DspPlugin* plugin, void* samples, int32_t frames, const PcmFormat& format);
