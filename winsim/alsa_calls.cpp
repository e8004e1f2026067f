// Loads libasound.so.2 and fills the table of its calls (see alsa_calls.h).
#include "alsa_calls.h"

#include <dlfcn.h>

namespace {

// The version that linking against libasound binds these calls to: the same functions, whatever
// newer versions of them a later library adds.
constexpr const char* alsaSymbolVersion = "ALSA_0.9";

// ALSA prints its configuration errors itself; a machine without sound is normal here.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

template <typename Call>
bool findCall(void* library, const char* name, Call& call) {
  call = (Call)dlvsym(library, name, alsaSymbolVersion);
  return call != nullptr;
}

// The table filled, or null with nothing kept loaded.
const AlsaCalls* load() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static AlsaCalls calls;
  decltype(&::snd_lib_error_set_handler) setErrorHandler;
#define ALSA_FIND(name) findCall(library, #name, calls.name)
  const bool found = findCall(library, "snd_lib_error_set_handler", setErrorHandler) &&
                     ALSA_FIND(snd_pcm_open) && ALSA_FIND(snd_pcm_nonblock) &&
                     ALSA_FIND(snd_pcm_set_params) && ALSA_FIND(snd_pcm_writei) &&
                     ALSA_FIND(snd_pcm_recover) && ALSA_FIND(snd_pcm_drop) &&
                     ALSA_FIND(snd_pcm_prepare) && ALSA_FIND(snd_pcm_drain) &&
                     ALSA_FIND(snd_pcm_close);
#undef ALSA_FIND
  if (!found) {
    dlclose(library);
    return nullptr;
  }
  setErrorHandler(quietAlsaErrors);
  // Never unloaded: ALSA's plug-ins and the sound server's client may keep threads and
  // handlers of their own for the rest of the process.
  return &calls;
}

}  // namespace

const AlsaCalls* alsaCalls() {
  // A function's static is initialised once, by the first thread; the others wait for it.
  static const AlsaCalls* const calls = load();
  return calls;
}
