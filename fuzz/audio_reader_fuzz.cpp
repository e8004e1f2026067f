// The native build's reader path on any file: libsndfile behind plivox's reader, then the
// host's conversions to 16 bits (as with a DSP loaded). It opens the file or refuses it in one
// line; what it hands on is exactly the frames that libsndfile itself decodes from the same
// bytes through virtual I/O (the reference here), in reads of odd sizes and after a seek, each
// value that frame's sample at 16 bits: integer PCM rounded exactly, float within one step of
// the scaled value, full scale at the edges and never wrapped, NaN as silence.
#include <math.h>
#include <sndfile.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "fuzz_support.h"

namespace {

struct Memory {
  const uint8_t* data;
  sf_count_t size, at;
};

sf_count_t memoryLength(void* m) { return ((Memory*)m)->size; }
sf_count_t memorySeek(sf_count_t offset, int whence, void* m) {
  Memory* memory = (Memory*)m;
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? memory->at + offset
                                                                  : memory->size + offset;
  if (to < 0) return -1;
  return memory->at = to;  // past the end too, as a file allows it
}
sf_count_t memoryRead(void* bytes, sf_count_t count, void* m) {
  Memory* memory = (Memory*)m;
  sf_count_t left = memory->at < memory->size ? memory->size - memory->at : 0;
  sf_count_t n = count < left ? count : left;
  if (n > 0) memcpy(bytes, memory->data + memory->at, (size_t)n);
  memory->at += n;
  return n;
}
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memoryTell(void* m) { return ((Memory*)m)->at; }

bool isFloat(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default: return false;
  }
}

// Up to `frames` frames from where libsndfile stands, as doubles in the 16-bit scale: integer
// samples exactly (s / 65536), float ones as v * 32768 (NaN kept). Appended to `all`; the
// count, 0 at the end or on an error (*broke).
sf_count_t referenceRead(SNDFILE* file, const SF_INFO& info, sf_count_t frames,
                         std::vector<double>* all, bool* broke) {
  const size_t channels = (size_t)info.channels;
  std::vector<int32_t> ints((size_t)frames * channels);
  std::vector<float> floats((size_t)frames * channels);
  sf_count_t got = isFloat(info.format) ? sf_readf_float(file, floats.data(), frames)
                                        : sf_readf_int(file, ints.data(), frames);
  for (size_t i = 0; i < (size_t)(got > 0 ? got : 0) * channels; ++i)
    all->push_back(isFloat(info.format) ? (double)floats[i] * 32768.0 : ints[i] / 65536.0);
  *broke = sf_error(file) != SF_ERR_NO_ERROR;
  return *broke ? 0 : got;
}

// The 16-bit value that `reference` must become.
void checkValue(int16_t got, double reference, bool floatSource, size_t at) {
  if (isnan(reference)) {
    FUZZ_CHECK(got == 0, "NaN at value %zu became %d, not silence", at, got);
  } else if (reference >= 32767.5) {
    FUZZ_CHECK(got == 32767, "value %zu at %.1f became %d", at, reference, got);
  } else if (reference <= -32768.0) {
    FUZZ_CHECK(got == -32768, "value %zu at %.1f became %d", at, reference, got);
  } else if (!floatSource) {
    FUZZ_CHECK(got == (int16_t)floor(reference + 0.5), "value %zu: %d for %.5f", at, got,
               reference);
  } else {
    FUZZ_CHECK(fabs(got - reference) <= 1.0, "value %zu: %d for %.5f", at, got, reference);
  }
}

// Up to `frames` frames appended to `all`; the count, 0 at the end or on an error (*broke).
int32_t readSome(AudioSource* source, int32_t frames, std::vector<int16_t>* all, bool* broke) {
  const size_t channels = (size_t)source->format.channels;
  std::vector<int16_t> out((size_t)frames * channels + 8, 0x5A5A);
  std::string error;
  int32_t got = readFrames(source, out.data(), frames, &error);
  FUZZ_CHECK(got >= -1 && got <= frames, "read gave %d for %d frames", got, frames);
  // libsndfile clears the rest of the frames asked for; nothing may go beyond them.
  for (size_t i = (size_t)frames * channels; i < out.size(); ++i)
    FUZZ_CHECK(out[i] == 0x5A5A, "value %zu written past %d frames", i, frames);
  if (got < 0) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, "error without one line");
    FUZZ_CHECK(all->empty(), "an error after frames were read, not the end: %s", error.c_str());
    *broke = true;
    return 0;
  }
  all->insert(all->end(), out.begin(), out.begin() + (ptrdiff_t)((size_t)got * channels));
  return got;
}

// What plivox handed on from frame `start` against the reference from there.
void compare(const std::vector<int16_t>& got, const std::vector<double>& reference, size_t start,
             size_t channels, bool floatSource) {
  FUZZ_CHECK(start * channels + got.size() <= reference.size(),
             "frames beyond what libsndfile decodes");
  for (size_t i = 0; i < got.size(); ++i)
    checkValue(got[i], reference[start * channels + i], floatSource, start * channels + i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFolder() + "/input";
  fuzz::writeFile(path, data, size);

  ConversionChoices choices;
  choices.dspLoaded = true;  // 8-bit sources widened: every value is 16 bits
  AudioSource source;
  std::string error;
  if (!openAudioSource(path, choices, &source, &error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos,
               "refused without a one-line reason: '%s'", error.c_str());
    return 0;
  }
  Memory memory = {data, (sf_count_t)size, 0};
  SF_VIRTUAL_IO calls = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open_virtual(&calls, SFM_READ, &info, &memory);
  FUZZ_CHECK(file != nullptr, "plivox opened what libsndfile refuses from memory");
  FUZZ_CHECK(info.channels == source.info.channels && info.samplerate == source.info.sampleRate,
             "%d channels at %d Hz, libsndfile says %d at %d", source.info.channels,
             source.info.sampleRate, info.channels, info.samplerate);
  FUZZ_CHECK(source.format.bitsPerSample == 16, "%d bits out", source.format.bitsPerSample);
  FUZZ_CHECK(source.format.channels == (info.channels > 2 ? 2 : info.channels), "%d channels out",
             source.format.channels);
  const bool floatSource = isFloat(info.format);
  // Every frame up to the first error, where plivox ends a damaged file.
  bool referenceBroke = false;
  std::vector<double> reference;
  while (referenceRead(file, info, 1024, &reference, &referenceBroke) > 0) {
  }
  const size_t channels = (size_t)info.channels;
  const int64_t referenceFrameCount = (int64_t)(reference.size() / channels);

  static const int32_t sizes[] = {1, 7, 1024, 3, 2500, 64};
  std::vector<int16_t> all;
  int64_t total = 0;
  bool broke = false;
  for (int i = 0;; ++i) {
    int32_t got = readSome(&source, sizes[(i + size) % 6], &all, &broke);
    if (got == 0) break;
    total += got;
  }
  broke = broke || !audioSourceWarning(&source).empty();
  // mpg123 meets damage at a point that depends on the sizes of the reads, and decodes what
  // follows differently; libsndfile's FLAC decoder raises a lost sync in whichever read
  // decodes past it, with that read's frames: a damaged MP3 or FLAC is checked for its
  // bounds only.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  if ((container == SF_FORMAT_MPEG || container == SF_FORMAT_FLAC) && (broke || referenceBroke)) {
    sf_close(file);
    closeAudioSource(&source);
    return 0;
  }
  FUZZ_CHECK(total == referenceFrameCount, "read %lld frames, libsndfile decodes %lld",
             (long long)total, (long long)referenceFrameCount);
  // More than two channels are mixed down: no one-to-one value to compare.
  if (channels <= 2) compare(all, reference, 0, channels, floatSource);

  // Back to the middle of a seekable file whose length was known: the frames there are the
  // ones libsndfile's own seek finds (in a damaged header these can differ from the frames
  // read in order). Lossy decoders may start a little off; only exact formats are compared.
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const bool exact = !floatSource || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  if (source.info.seekable && source.totalFrames == referenceFrameCount && total > 1 && exact &&
      channels <= 2 && sf_seek(file, total / 2, SEEK_SET) == total / 2) {
    FUZZ_CHECK(seekFrames(&source, total / 2, &error), "seek: %s", error.c_str());
    std::vector<double> there;
    referenceRead(file, info, 5, &there, &referenceBroke);
    std::vector<int16_t> some;
    readSome(&source, 5, &some, &broke);
    FUZZ_CHECK(some.size() == there.size(), "%zu values after the seek, libsndfile reads %zu",
               some.size(), there.size());
    compare(some, there, 0, channels, floatSource);
  }
  sf_close(file);
  closeAudioSource(&source);
  return 0;
}
