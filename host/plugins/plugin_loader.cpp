// Loads plug-ins by path and keeps the host's side of their calling contracts: the handles
// are written before init (and so before config, open and close), init runs after loading,
// quit before unloading, and every block goes through processSamples with its own format.
// Runs on the host's one thread; no lock.
#include "plugin_loader.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "file_names.h"

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Loads the file itself, by its full path, so that the library finds its files beside itself.
HMODULE loadLibraryFile(const std::string& path, std::string* error) {
  std::error_code code;
  // A missing path, a folder and a path that cannot be examined all end here, with the same
  // message, before the platform loader is asked.
  if (!std::filesystem::is_regular_file(filePath(path), code)) {
    *error = "plug-in " + path + " not found";
    return nullptr;
  }
  const std::filesystem::path full = std::filesystem::absolute(filePath(path), code);
#ifdef _WIN32
  HMODULE library = LoadLibraryW(full.wstring().c_str());
#else
  HMODULE library = LoadLibraryA(full.string().c_str());
#endif
  if (!library) {
    // Read at once, before the strings built below can call something that changes it.
    DWORD code = GetLastError();
    *error = "cannot load plug-in " + path + ": " +
             (code == ERROR_BAD_EXE_FORMAT ? std::string("not a library")
              : code == ERROR_MOD_NOT_FOUND ? std::string("a library it needs is missing")
                                            : "error " + std::to_string(code));
  }
  return library;
}

// GetProcAddress hands out a generic function pointer; going through void(*)(void) says that
// the real type is known (and keeps -Wcast-function-type quiet for that reason only).
template <typename Function>
Function exportedFunction(HMODULE library, const char* name) {
  // The cast checks nothing: Function has to match the export's real signature. A missing export
  // comes back as null, which the callers test.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

}  // namespace

// Assigning an empty OutputPlugin stops and unloads whatever *plugin held, even if the new load
// then fails. The fields are set only after the checks pass, and init is left to
// startOutputPlugin.
bool loadOutputPlugin(const std::string& path, OutputPlugin* plugin, std::string* error) {
  *plugin = OutputPlugin{};
  HMODULE library = loadLibraryFile(path, error);
  if (!library) return false;
  GetOutModuleFn getter = exportedFunction<GetOutModuleFn>(library, PLIVOX_OUT_GETTER);
  OutputModule* module = getter ? getter() : nullptr;
  std::string problem;
  // The order matters: each test relies on the one before it, so module->version is read only from
  // a module that is there.
  if (!getter)
    problem = path + " is not an output plug-in (no " PLIVOX_OUT_GETTER " export)";
  else if (!module)
    problem = path + ": " PLIVOX_OUT_GETTER " returned no module";
  else if (module->version != PLIVOX_OUT_VERSION)
    problem = path + ": output module version " + std::to_string(module->version) + ", " +
              std::to_string(PLIVOX_OUT_VERSION) + " expected";
  // *plugin does not hold the library yet, so no destructor would unload it: a refused library has
  // to be freed here.
  if (!problem.empty()) {
    FreeLibrary(library);
    return fail(error, problem);
  }
  plugin->library = library;
  plugin->module = module;
  plugin->path = path;
  return true;
}

bool loadDspPlugin(const std::string& path, DspPlugin* plugin, std::string* error) {
  *plugin = DspPlugin{};
  HMODULE library = loadLibraryFile(path, error);
  if (!library) return false;
  GetDspHeaderFn getter = exportedFunction<GetDspHeaderFn>(library, PLIVOX_DSP_GETTER);
  DspHeader* header = getter ? getter() : nullptr;
  // getModule is called only when the version matches, since another version may lay out the
  // header differently. The chain below then finds which step failed; a null getModule and a null
  // module share the last message.
  DspModule* module = header && header->version == PLIVOX_DSP_VERSION && header->getModule
                          ? header->getModule(0)
                          : nullptr;
  std::string problem;
  if (!getter)
    problem = path + " is not a DSP plug-in (no " PLIVOX_DSP_GETTER " export)";
  else if (!header)
    problem = path + ": " PLIVOX_DSP_GETTER " returned no header";
  else if (header->version != PLIVOX_DSP_VERSION)
    problem = path + ": DSP header version " + std::to_string(header->version) + ", " +
              std::to_string(PLIVOX_DSP_VERSION) + " expected";
  else if (!module)
    problem = path + " has no DSP module at index 0";
  if (!problem.empty()) {
    FreeLibrary(library);
    return fail(error, problem);
  }
  plugin->library = library;
  plugin->header = header;
  plugin->module = module;
  plugin->path = path;
  return true;
}

// Loads the file, which runs its start-up code, and looks for the export without calling it. False
// can also mean that the file could not be loaded.
bool isOutputPlugin(const std::string& path) {
  std::string ignored;
  HMODULE library = loadLibraryFile(path, &ignored);
  if (!library) return false;
  bool output = GetProcAddress(library, PLIVOX_OUT_GETTER) != nullptr;
  FreeLibrary(library);
  return output;
}

void startOutputPlugin(OutputPlugin* plugin, HWND window) {
  plugin->module->mainWindow = window;
  plugin->module->libraryInstance = (HINSTANCE)plugin->library;
  plugin->module->init();
  // Tells stopOutputPlugin that quit is owed; a plug-in that was loaded but not started is
  // unloaded without it.
  plugin->started = true;
}

void startDspPlugin(DspPlugin* plugin, HWND window) {
  plugin->module->parentWindow = window;
  plugin->module->libraryInstance = (HINSTANCE)plugin->library;
  plugin->module->init(plugin->module);
  plugin->started = true;
}

void stopOutputPlugin(OutputPlugin* plugin) {
  // A null library means nothing is loaded, so a second stop, or the destructor after one, does
  // nothing.
  if (!plugin->library) return;
  if (plugin->started) plugin->module->quit();
  FreeLibrary(std::exchange(plugin->library, nullptr));
  // The module came from the library and must not be used once that is unloaded, so the pointer
  // goes with it.
  plugin->module = nullptr;
  plugin->path.clear();
  plugin->started = false;
}

void stopDspPlugin(DspPlugin* plugin) {
  if (!plugin->library) return;
  if (plugin->started) plugin->module->quit(plugin->module);
  FreeLibrary(std::exchange(plugin->library, nullptr));
  plugin->header = nullptr;
  plugin->module = nullptr;
  plugin->path.clear();
  plugin->started = false;
}

OutputPlugin& OutputPlugin::operator=(OutputPlugin&& other) noexcept {
  // Without this test a self-assignment would unload the plug-in and lose it.
  if (this == &other) return *this;
  stopOutputPlugin(this);
  // Taking the handle out of other leaves it with a null library, so its destructor does not
  // unload the plug-in now owned here.
  library = std::exchange(other.library, nullptr);
  module = std::exchange(other.module, nullptr);
  path = std::move(other.path);
  started = std::exchange(other.started, false);
  return *this;
}

OutputPlugin::~OutputPlugin() { stopOutputPlugin(this); }

DspPlugin& DspPlugin::operator=(DspPlugin&& other) noexcept {
  if (this == &other) return *this;
  stopDspPlugin(this);
  library = std::exchange(other.library, nullptr);
  header = std::exchange(other.header, nullptr);
  module = std::exchange(other.module, nullptr);
  path = std::move(other.path);
  started = std::exchange(other.started, false);
  return *this;
}

DspPlugin::~DspPlugin() { stopDspPlugin(this); }

int32_t applyDsp(DspPlugin* plugin, void* samples, int32_t frames, const PcmFormat& format) {
  // No plug-in, or one not loaded, leaves the samples alone and passes every frame.
  if (!plugin || !plugin->module) return frames;
  int32_t passed = plugin->module->processSamples(plugin->module, (int16_t*)samples, frames,
                                                  format.bitsPerSample, format.channels);
  // A count outside 0 to frames is not used, and the whole block is kept: of 1024 frames, 1000
  // gives 1000, while -1 or 1100 gives 1024.
  return passed >= 0 && passed <= frames ? passed : frames;
}
