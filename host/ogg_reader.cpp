// Decodes Ogg Vorbis with stb_vorbis (Debian's libstb-dev) to interleaved signed 16-bit PCM,
// which stb_vorbis rounds and clips itself. Runs on the host's one thread; no lock.
#include "ogg_reader.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace {

// The largest Ogg page: a 27-byte header, 255 lacing values and 255 x 255 data bytes.
const long maxPageBytes = 27 + 255 + 255 * 255;
const unsigned char endOfStreamFlag = 0x04;

// A whole Ogg stream ends with a complete page flagged end-of-stream. stb_vorbis decodes what
// a cut file still holds without complaint, so the host looks at the last page itself.
bool endsWithCompletePage(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  std::vector<unsigned char> tail;
  if (fseek(file, 0, SEEK_END) == 0) {
    long size = ftell(file);
    long start = size > maxPageBytes ? size - maxPageBytes : 0;
    tail.resize((size_t)(size - start));
    if (fseek(file, start, SEEK_SET) != 0 || fread(tail.data(), 1, tail.size(), file) != tail.size())
      tail.clear();
  }
  fclose(file);
  for (size_t at = tail.size() >= 27 ? tail.size() - 27 : 0; at + 27 <= tail.size(); --at) {
    const unsigned char* page = tail.data() + at;
    if (memcmp(page, "OggS", 4) == 0 && page[4] == 0) {
      size_t segments = page[26];
      if (at + 27 + segments > tail.size()) return false;
      size_t bytes = 27 + segments;
      for (size_t i = 0; i < segments; ++i) bytes += page[27 + i];
      return at + bytes == tail.size() && (page[5] & endOfStreamFlag) != 0;
    }
    if (at == 0) break;
  }
  return false;
}

}  // namespace

bool openOgg(const char* path, OggReader* reader, std::string* error) {
  *reader = OggReader{};
  int code = 0;
  stb_vorbis* decoder = stb_vorbis_open_filename(path, &code, nullptr);
  if (!decoder) {
    *error = std::string(path) + ": not a readable Ogg Vorbis file (decoder error " +
             std::to_string(code) + ")";
    return false;
  }
  if (!endsWithCompletePage(path)) {
    stb_vorbis_close(decoder);
    *error = std::string(path) + ": truncated Ogg Vorbis file (its last page is incomplete)";
    return false;
  }
  stb_vorbis_info info = stb_vorbis_get_info(decoder);
  if (info.channels != 1 && info.channels != 2) {
    stb_vorbis_close(decoder);
    *error = std::string(path) + ": unsupported Ogg channel count " +
             std::to_string(info.channels) + ": mono or stereo only";
    return false;
  }
  reader->decoder = decoder;
  reader->totalFrames = stb_vorbis_stream_length_in_samples(decoder);
  reader->format.sampleRate = (int32_t)info.sample_rate;
  reader->format.channels = info.channels;
  reader->format.bitsPerSample = 16;
  return true;
}

int32_t readOggFrames(OggReader* reader, void* out, int32_t maxFrames, std::string* error) {
  int channels = reader->format.channels;
  short* samples = (short*)out;
  int32_t frames = 0;
  while (frames < maxFrames) {
    int got = stb_vorbis_get_samples_short_interleaved(reader->decoder, channels,
                                                       samples + frames * channels,
                                                       (maxFrames - frames) * channels);
    if (got <= 0) break;
    frames += got;
  }
  reader->framesRead += frames;
  if (frames == 0 && reader->framesRead < reader->totalFrames) {
    *error = "Ogg Vorbis stream ends early (truncated or damaged file)";
    return -1;
  }
  return frames;
}

bool seekOgg(OggReader* reader, int64_t frame, std::string* error) {
  if (frame < 0 || frame > reader->totalFrames || frame > 0xFFFFFFFFll ||
      !stb_vorbis_seek(reader->decoder, (unsigned int)frame)) {
    *error = "cannot seek in the Ogg Vorbis file";
    return false;
  }
  reader->framesRead = frame;
  return true;
}

void closeOgg(OggReader* reader) {
  if (reader->decoder) stb_vorbis_close(reader->decoder);
  reader->decoder = nullptr;
}
