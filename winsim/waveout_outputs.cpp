// The stand-in's sound outputs: ALSA playback for the speakers (with the device volume word
// applied to a copy of the samples, as a sound card's mixer would) and the WAV file of the
// recorder. Run by the thread of the wave device that owns each object; no locks here. ALSA's
// calls go through the table of alsa_calls.h, loaded at the first open.
#include "waveout_outputs.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "alsa_calls.h"

namespace {

// ALSA's buffer: long enough to ride out scheduling hiccups, short enough that a block is
// reported done about when it is heard.
constexpr unsigned alsaLatencyUs = 100000;
constexpr DWORD fullVolume = 0xFFFF;

int scaled(int sample, DWORD level) { return (int)((long long)sample * level / fullVolume); }

// Scales interleaved PCM in place: channel 0 by the low word, channel 1 by the high word;
// mono uses the low word as on Windows.
void applyVolume(BYTE* bytes, size_t frames, const WAVEFORMATEX& format, DWORD volume) {
  const DWORD levels[2] = {volume & 0xFFFF, volume >> 16};
  const int sampleBytes = format.wBitsPerSample / 8;
  for (size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < format.nChannels; ++channel) {
      BYTE* s = bytes + frame * format.nBlockAlign + channel * sampleBytes;
      const DWORD level = levels[channel];
      if (sampleBytes == 1) {
        s[0] = (BYTE)(scaled(s[0] - 128, level) + 128);
      } else if (sampleBytes == 2) {
        const int v = scaled((int16_t)(s[0] | s[1] << 8), level);
        s[0] = (BYTE)v;
        s[1] = (BYTE)(v >> 8);
      } else {
        const int v = scaled((int32_t)((uint32_t)s[0] << 8 | (uint32_t)s[1] << 16 |
                                       (uint32_t)s[2] << 24) >> 8, level);
        s[0] = (BYTE)v;
        s[1] = (BYTE)(v >> 8);
        s[2] = (BYTE)(v >> 16);
      }
    }
  }
}

void putWord(BYTE* at, WORD value) {
  at[0] = (BYTE)value;
  at[1] = (BYTE)(value >> 8);
}

void putDword(BYTE* at, DWORD value) {
  putWord(at, (WORD)value);
  putWord(at + 2, (WORD)(value >> 16));
}

}  // namespace

struct AlsaOutput {
  const AlsaCalls* alsa;  // the loaded library's calls
  snd_pcm_t* pcm;
  WAVEFORMATEX format;
  std::vector<BYTE> scratch;  // the volume-scaled copy of what is played
};

AlsaOutput* alsaOutputOpen(const WAVEFORMATEX& format) {
#if defined(__SANITIZE_THREAD__)
  // The sound libraries are not instrumented: their own atomics would look like races to
  // ThreadSanitizer. A TSan build paces with its clock instead.
  (void)format;
  return nullptr;
#endif
  const AlsaCalls* alsa = alsaCalls();
  if (!alsa) return nullptr;
  const snd_pcm_format_t sampleFormat = format.wBitsPerSample == 8    ? SND_PCM_FORMAT_U8
                                        : format.wBitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE
                                                                      : SND_PCM_FORMAT_S24_3LE;
  snd_pcm_t* pcm = nullptr;
  // Non-blocking open: a busy card must not hang waveOutOpen; writes block again below.
  if (alsa->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  if (alsa->snd_pcm_nonblock(pcm, 0) < 0 ||
      alsa->snd_pcm_set_params(pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                               format.nChannels, format.nSamplesPerSec, 1, alsaLatencyUs) < 0) {
    alsa->snd_pcm_close(pcm);
    return nullptr;
  }
  return new AlsaOutput{alsa, pcm, format, {}};
}

void alsaOutputPlay(AlsaOutput* output, const BYTE* bytes, size_t count, DWORD volume) {
  size_t frames = count / output->format.nBlockAlign;
  if (volume != 0xFFFFFFFF) {
    output->scratch.assign(bytes, bytes + frames * output->format.nBlockAlign);
    applyVolume(output->scratch.data(), frames, output->format, volume);
    bytes = output->scratch.data();
  }
  while (frames > 0) {
    snd_pcm_sframes_t written = output->alsa->snd_pcm_writei(output->pcm, bytes, frames);
    if (written < 0) {
      // An underrun (after a pause or a gap in the stream) is normal: recover and go on.
      if (output->alsa->snd_pcm_recover(output->pcm, (int)written, 1) < 0) return;
      continue;
    }
    frames -= (size_t)written;
    bytes += (size_t)written * output->format.nBlockAlign;
  }
}

void alsaOutputDiscard(AlsaOutput* output) {
  output->alsa->snd_pcm_drop(output->pcm);
  output->alsa->snd_pcm_prepare(output->pcm);
}

void alsaOutputClose(AlsaOutput* output) {
  output->alsa->snd_pcm_drain(output->pcm);
  output->alsa->snd_pcm_close(output->pcm);
  delete output;
}

struct WavRecorder {
  FILE* file;
  WAVEFORMATEX format;
  unsigned long long dataBytes;
  int failure;                // errno of the first failed write, 0 while all went well
  std::vector<BYTE> scratch;  // the volume-scaled copy of what is recorded
};

namespace {
constexpr size_t wavHeaderBytes = 44;

bool writeWavHeader(FILE* file, const WAVEFORMATEX& format, DWORD dataBytes) {
  BYTE header[wavHeaderBytes];
  memcpy(header, "RIFF", 4);
  putDword(header + 4, dataBytes + (DWORD)(wavHeaderBytes - 8));
  memcpy(header + 8, "WAVEfmt ", 8);
  putDword(header + 16, 16);
  putWord(header + 20, WAVE_FORMAT_PCM);
  putWord(header + 22, format.nChannels);
  putDword(header + 24, format.nSamplesPerSec);
  putDword(header + 28, format.nAvgBytesPerSec);
  putWord(header + 32, format.nBlockAlign);
  putWord(header + 34, format.wBitsPerSample);
  memcpy(header + 36, "data", 4);
  putDword(header + 40, dataBytes);
  return fwrite(header, 1, sizeof header, file) == sizeof header;
}
}  // namespace

WavRecorder* wavRecorderOpen(const char* path, const WAVEFORMATEX& format) {
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "winsim: cannot create the capture file %s: %s\n", path, strerror(errno));
    return nullptr;
  }
  WavRecorder* recorder = new WavRecorder{file, format, 0, 0, {}};
  errno = 0;
  if (!writeWavHeader(file, format, 0)) recorder->failure = errno ? errno : EIO;
  return recorder;
}

void wavRecorderAppend(WavRecorder* recorder, const void* bytes, size_t count, DWORD volume) {
  if (volume != 0xFFFFFFFF) {
    const BYTE* from = (const BYTE*)bytes;
    recorder->scratch.assign(from, from + count);
    applyVolume(recorder->scratch.data(), count / recorder->format.nBlockAlign, recorder->format,
                volume);
    bytes = recorder->scratch.data();
  }
  errno = 0;
  // A reader may look at the file while it is still being played into: flushed each time.
  if ((fwrite(bytes, 1, count, recorder->file) != count || fflush(recorder->file) != 0) &&
      recorder->failure == 0)
    recorder->failure = errno ? errno : EIO;
  recorder->dataBytes += count;
}

int wavRecorderClose(WavRecorder* recorder) {
  // The RIFF sizes are 32 bits; a longer recording keeps its data with the largest sizes.
  const unsigned long long limit = 0xFFFFFFFFull - (wavHeaderBytes - 8);
  const DWORD dataBytes = (DWORD)std::min(recorder->dataBytes, limit);
  BYTE sizes[4];
  putDword(sizes, dataBytes + (DWORD)(wavHeaderBytes - 8));
  // A FIFO or device cannot seek back: its header keeps the zero sizes of a stream.
  errno = 0;
  if (fseek(recorder->file, 4, SEEK_SET) == 0) {
    fwrite(sizes, 1, 4, recorder->file);
    putDword(sizes, dataBytes);
    fseek(recorder->file, 40, SEEK_SET);
    fwrite(sizes, 1, 4, recorder->file);
  }
  if (fclose(recorder->file) != 0 && recorder->failure == 0) recorder->failure = errno ? errno : EIO;
  const int failure = recorder->failure;
  delete recorder;
  return failure;
}
