// Reads PCM from a RIFF/WAVE file, chunk by chunk: finds "fmt " and "data", skips every other
// chunk together with its pad byte (chunks are word-aligned, so an odd-sized chunk is followed
// by one byte that its size does not count). A data chunk longer than the file (cut) is taken
// up to the file's end, whole frames only, with a warning; so is one whose size is no length
// (0xFFFFFFFF, a streamed file) or has wrapped at 4 GiB (4 GiB or more of the file lie past
// its stated end), without one. RF64 (EBU Tech 3306) takes the data's size from its "ds64"
// chunk. Runs on one thread at a time; no lock.
//
// 24-bit samples: the plug-ins take 8 or 16 bits, so each 24-bit sample is rounded to 16 by the
// one rule (pcm16_rounding.h: (s + 128) >> 8, clipped); the alternative of dropping the low
// byte would bias every sample downward by half a 16-bit step.
#include "wav_reader.h"

#include <string.h>

#include "file_names.h"
#include "pcm16_rounding.h"

namespace {

const uint16_t formatPcm = 0x0001;
const uint32_t unknownSize = 0xFFFFFFFFu;  // streamed WAV; in RF64: see the ds64 chunk
const uint16_t formatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM after its first two bytes, which hold the format tag 1.
const uint8_t pcmSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int seekFile(FILE* file, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET);
#else
  return fseeko(file, (off_t)offset, SEEK_SET);
#endif
}

int64_t fileSize(FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return (int64_t)ftello(file);
#endif
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Checks the "fmt " chunk body and fills the reader's formats.
bool parseFormat(const uint8_t* body, uint32_t size, WavReader* reader, std::string* error) {
  if (size < 16) return fail(error, "WAV format chunk is too short");
  uint16_t tag = le16(body);
  uint16_t channels = le16(body + 2);
  uint32_t rate = le32(body + 4);
  uint16_t blockAlign = le16(body + 12);
  uint16_t bits = le16(body + 14);
  if (tag == formatExtensible) {
    if (size < 40) return fail(error, "WAV extensible format chunk is too short");
    if (le16(body + 24) != formatPcm || memcmp(body + 26, pcmSubformatTail, 14) != 0)
      return fail(error, "unsupported WAV encoding (extensible, not PCM): only PCM is played");
  } else if (tag != formatPcm) {
    return fail(error, "unsupported WAV encoding (format tag " + std::to_string(tag) +
                           "): only PCM is played");
  }
  if (bits != 8 && bits != 16 && bits != 24)
    return fail(error, "unsupported WAV sample size of " + std::to_string(bits) +
                           " bits: 8, 16 or 24 only");
  if (channels != 1 && channels != 2)
    return fail(error, "unsupported WAV channel count " + std::to_string(channels) +
                           ": mono or stereo only");
  if (rate == 0 || rate > 768000)
    return fail(error, "unsupported WAV sample rate " + std::to_string(rate) + " Hz");
  if (blockAlign != channels * (bits / 8))
    return fail(error, "damaged WAV format chunk (block alignment " + std::to_string(blockAlign) +
                           " for " + std::to_string(channels) + " x " + std::to_string(bits) +
                           " bits)");
  reader->fileBitsPerSample = bits;
  reader->fileFrameBytes = blockAlign;
  reader->format.sampleRate = (int32_t)rate;
  reader->format.channels = channels;
  reader->format.bitsPerSample = bits == 24 ? 16 : bits;
  return true;
}

}  // namespace

bool openWav(const std::string& path, WavReader* reader, std::string* error) {
  *reader = WavReader{};
  FILE* file = openFile(path, "rb");
  if (!file) return fail(error, std::string("cannot open ") + path);
  reader->file = file;
  int64_t size = fileSize(file);
  uint8_t header[12];
  if (size < 12 || seekFile(file, 0) != 0 || fread(header, 1, 12, file) != 12) {
    closeWav(reader);
    return fail(error, std::string(path) + ": truncated WAV file");
  }
  const bool rf64 = memcmp(header, "RF64", 4) == 0;
  int64_t rf64DataBytes = -1;
  bool haveFormat = false;
  int64_t offset = 12;
  for (;;) {
    uint8_t chunk[8];
    if (offset + 8 > size || seekFile(file, offset) != 0 || fread(chunk, 1, 8, file) != 8) {
      closeWav(reader);
      return fail(error, std::string(path) + (haveFormat ? ": truncated WAV file (no data chunk)"
                                                         : ": truncated WAV file (no format chunk)"));
    }
    uint32_t chunkBytes = le32(chunk + 4);
    int64_t body = offset + 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[40] = {0};
      uint32_t want = chunkBytes < sizeof format ? chunkBytes : (uint32_t)sizeof format;
      if (body + chunkBytes > size || fread(format, 1, want, file) != want) {
        closeWav(reader);
        return fail(error, std::string(path) + ": truncated WAV file (format chunk)");
      }
      if (!parseFormat(format, chunkBytes, reader, error)) {
        *error = std::string(path) + ": " + *error;
        closeWav(reader);
        return false;
      }
      haveFormat = true;
    } else if (rf64 && memcmp(chunk, "ds64", 4) == 0) {
      uint8_t sizes[16];
      if (chunkBytes < 16 || fread(sizes, 1, 16, file) != 16) {
        closeWav(reader);
        return fail(error, std::string(path) + ": truncated RF64 file (ds64 chunk)");
      }
      rf64DataBytes = (int64_t)(le32(sizes + 8) | (uint64_t)le32(sizes + 12) << 32);
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        closeWav(reader);
        return fail(error, std::string(path) + ": damaged WAV file (data before format chunk)");
      }
      int64_t dataBytes = chunkBytes;
      const int64_t inFile = size - body;
      if (rf64 && chunkBytes == unknownSize && rf64DataBytes >= 0) dataBytes = rf64DataBytes;
      else if (chunkBytes == unknownSize || inFile - dataBytes + reader->fileFrameBytes > 0xFFFFFFFFll)
        dataBytes = inFile;  // no length, or one that wrapped: the file's end says it
      if (body + dataBytes > size) {
        dataBytes = size - body;
        reader->warning = path + " ends before its header says (a cut or streamed file): "
                                 "played up to the break";
      }
      reader->dataOffset = body;
      // A partial frame at the end cannot be played; it is left out.
      reader->totalFrames = dataBytes / reader->fileFrameBytes;
      return seekWav(reader, 0, error);
    }
    offset = body + chunkBytes + (chunkBytes & 1);
  }
}

int32_t readWavSamples(WavReader* reader, int32_t* samples, int32_t maxFrames, std::string* error) {
  int64_t left = reader->totalFrames - reader->framesRead;
  int32_t frames = left < maxFrames ? (int32_t)left : maxFrames;
  if (frames <= 0) return 0;
  const int32_t sampleBytes = reader->fileBitsPerSample / 8;
  uint8_t piece[3 * 2 * 1024];
  const int32_t pieceSamples = (int32_t)sizeof piece / sampleBytes;
  int32_t samplesLeft = frames * reader->format.channels;
  while (samplesLeft > 0) {
    int32_t count = samplesLeft < pieceSamples ? samplesLeft : pieceSamples;
    if (fread(piece, (size_t)sampleBytes, (size_t)count, reader->file) != (size_t)count) {
      *error = "read error in WAV data";
      return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* p = piece + sampleBytes * i;
      if (sampleBytes == 1) *samples++ = (int32_t)((uint32_t)(p[0] ^ 0x80) << 24);
      else if (sampleBytes == 2) *samples++ = (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 24);
      else *samples++ = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
    }
    samplesLeft -= count;
  }
  reader->framesRead += frames;
  return frames;
}

int32_t readWavFrames(WavReader* reader, void* out, int32_t maxFrames, std::string* error) {
  int64_t left = reader->totalFrames - reader->framesRead;
  int32_t frames = left < maxFrames ? (int32_t)left : maxFrames;
  if (frames <= 0) return 0;
  if (reader->fileBitsPerSample != 24) {
    // Stored as the plug-ins take it (little-endian, as on every target of this build).
    size_t bytes = (size_t)frames * (size_t)reader->fileFrameBytes;
    if (fread(out, 1, bytes, reader->file) != bytes) {
      *error = "read error in WAV data";
      return -1;
    }
    reader->framesRead += frames;
    return frames;
  }
  // `out` is sized for 16-bit frames, so the 24-bit samples come in through a small buffer.
  int32_t wide[2 * 1024];
  int16_t* samples = (int16_t*)out;
  int32_t done = 0;
  while (done < frames) {
    int32_t want = frames - done < 1024 ? frames - done : 1024;
    int32_t got = readWavSamples(reader, wide, want, error);
    if (got < 0) return -1;
    for (int32_t i = 0; i < got * reader->format.channels; ++i)
      *samples++ = pcm16FromWide(wide[i] >> 8, 8);
    done += got;
  }
  return frames;
}

bool seekWav(WavReader* reader, int64_t frame, std::string* error) {
  if (frame < 0 || frame > reader->totalFrames) return fail(error, "seek beyond the end of the file");
  if (seekFile(reader->file, reader->dataOffset + frame * reader->fileFrameBytes) != 0)
    return fail(error, "cannot seek in the WAV file");
  reader->framesRead = frame;
  return true;
}

void closeWav(WavReader* reader) {
  if (reader->file) fclose(reader->file);
  reader->file = nullptr;
}
