// The host's WAV reader on any file: it opens it or refuses it with a reason, and what it
// reads is exactly the data chunk's whole frames (24-bit ones rounded to 16 bits), in reads
// of odd sizes, after a seek too, with nothing written past the frames asked for.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wav_reader.h"

namespace {

constexpr uint8_t guard = 0xA5;

// Frame `frame` as the reader hands it on, decoded here from the file's own bytes.
std::vector<uint8_t> expectedFrame(const uint8_t* file, const WavReader& r, int64_t frame) {
  const uint8_t* p = file + r.dataOffset + frame * r.fileFrameBytes;
  if (r.fileBitsPerSample != 24) return std::vector<uint8_t>(p, p + r.fileFrameBytes);
  std::vector<uint8_t> out;
  for (int32_t c = 0; c < r.format.channels; ++c, p += 3) {
    int32_t s = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
    int32_t rounded = (s + 128) >> 8;  // to nearest, halves upward
    if (rounded > 32767) rounded = 32767;
    out.push_back((uint8_t)(rounded & 0xFF));
    out.push_back((uint8_t)((rounded >> 8) & 0xFF));
  }
  return out;
}

// Reads up to `frames` frames at the reader's position and checks them against the file.
int32_t readAndCheck(WavReader* r, const uint8_t* file, int32_t frames) {
  const int32_t outFrameBytes = frameBytes(r->format);
  std::vector<uint8_t> out((size_t)frames * outFrameBytes + 16, guard);
  const int64_t start = r->framesRead;
  std::string error;
  int32_t got = readWavFrames(r, out.data(), frames, &error);
  FUZZ_CHECK(got >= 0, "read error on a file that was checked at open: %s", error.c_str());
  FUZZ_CHECK(got <= frames, "read %d frames, asked for %d", got, frames);
  FUZZ_CHECK(got == frames || start + got == r->totalFrames, "short read before the end");
  for (size_t i = (size_t)got * outFrameBytes; i < out.size(); ++i)
    FUZZ_CHECK(out[i] == guard, "byte %zu written past %d frames", i, got);
  for (int32_t f = 0; f < got; ++f) {
    std::vector<uint8_t> want = expectedFrame(file, *r, start + f);
    FUZZ_CHECK(memcmp(out.data() + (size_t)f * outFrameBytes, want.data(), want.size()) == 0,
               "frame %lld differs from the file", (long long)(start + f));
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFolder() + "/input.wav";
  fuzz::writeFile(path, data, size);

  WavReader reader;
  std::string error;
  if (!openWav(path.c_str(), &reader, &error)) {
    FUZZ_CHECK(!error.empty(), "refused without a reason");
    FUZZ_CHECK(reader.file == nullptr, "a refused file was left open");
    return 0;
  }
  const PcmFormat& f = reader.format;
  FUZZ_CHECK(f.channels == 1 || f.channels == 2, "channels %d", f.channels);
  FUZZ_CHECK(f.bitsPerSample == 8 || f.bitsPerSample == 16, "bits %d", f.bitsPerSample);
  FUZZ_CHECK(f.sampleRate > 0 && f.sampleRate <= 768000, "rate %d", f.sampleRate);
  FUZZ_CHECK(reader.dataOffset + reader.totalFrames * reader.fileFrameBytes <= (int64_t)size,
             "data reaches past the end of the file");

  // Everything, in reads whose sizes change from one to the next.
  static const int32_t sizes[] = {1, 7, 1024, 3, 2500, 64};
  int64_t total = 0;
  for (int i = 0;; ++i) {
    int32_t got = readAndCheck(&reader, data, sizes[(i + size) % 6]);
    if (got == 0) break;
    total += got;
  }
  FUZZ_CHECK(total == reader.totalFrames, "read %lld frames of %lld", (long long)total,
             (long long)reader.totalFrames);

  // Back to the middle, then to the end; past the end is refused.
  FUZZ_CHECK(seekWav(&reader, reader.totalFrames / 2, &error), "seek: %s", error.c_str());
  readAndCheck(&reader, data, 5);
  FUZZ_CHECK(seekWav(&reader, reader.totalFrames, &error), "seek to the end: %s", error.c_str());
  FUZZ_CHECK(readAndCheck(&reader, data, 4) == 0, "frames after the end");
  FUZZ_CHECK(!seekWav(&reader, reader.totalFrames + 1, &error), "seek past the end accepted");
  FUZZ_CHECK(!seekWav(&reader, -1, &error), "seek before the start accepted");
  closeWav(&reader);
  return 0;
}
