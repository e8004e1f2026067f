// The ALSA calls of the stand-in's speakers, reached through libasound.so.2 loaded at the first
// open of a device that plays to them: most processes (render, stats, the tests) never play
// aloud and so never pay for loading the sound library. ALSA's headers give the types and
// constants; every call goes through this table, which is filled once and then only read, by
// any thread.
#pragma once
#include <alsa/asoundlib.h>

// One pointer per call, named as the call itself.
struct AlsaCalls {
  decltype(&::snd_pcm_open) snd_pcm_open;
  decltype(&::snd_pcm_nonblock) snd_pcm_nonblock;
  decltype(&::snd_pcm_set_params) snd_pcm_set_params;
  decltype(&::snd_pcm_writei) snd_pcm_writei;
  decltype(&::snd_pcm_recover) snd_pcm_recover;
  decltype(&::snd_pcm_drop) snd_pcm_drop;
  decltype(&::snd_pcm_prepare) snd_pcm_prepare;
  decltype(&::snd_pcm_drain) snd_pcm_drain;
  decltype(&::snd_pcm_close) snd_pcm_close;
};

// The table, loaded on the first call (by whichever thread comes first; the others wait for
// it); null, silently and for the rest of the process, when libasound.so.2 or one of these
// calls cannot be found: the machine then has no sound, as when ALSA has no device.
const AlsaCalls* alsaCalls();
