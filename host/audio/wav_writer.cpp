// Plain 44-byte-header PCM WAV, to a file or a stream; see wav_writer.h.
#include "wav_writer.h"

#include <errno.h>
#include <string.h>

#include "atomic_file.h"

namespace {

void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// maxDataBytes lies 36 below this value, so the byte count of a finished seekable file can never
// be mistaken for it.
const uint32_t unknownSize = 0xFFFFFFFFu;  // streamed WAV: the sizes were never known
// The largest data chunk whose RIFF size still fits 32 bits.
const int64_t maxDataBytes = 0xFFFFFFFFll - 36;

// An unknown size goes into both size fields as it is: adding 36 to 0xFFFFFFFF would wrap around
// to 35.
void fillHeader(uint8_t* header, const PcmFormat& format, uint32_t dataBytes) {
  memcpy(header, "RIFF", 4);
  put32(header + 4, dataBytes == unknownSize ? unknownSize : 36 + dataBytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);  // PCM
  put16(header + 22, (uint32_t)format.channels);
  put32(header + 24, (uint32_t)format.sampleRate);
  put32(header + 28, (uint32_t)(format.sampleRate * frameBytes(format)));
  put16(header + 32, (uint32_t)frameBytes(format));
  put16(header + 34, (uint32_t)format.bitsPerSample);
  memcpy(header + 36, "data", 4);
  put32(header + 40, dataBytes);
}

// Callers set errno to 0 before their I/O, so an older error is not reported here; a failure that
// leaves it 0 is reported as EIO.
bool writeFailed(WavWriter* writer, std::string* error) {
  *error = "cannot write " + writer->name + ": " + systemReason(errno ? errno : EIO);
  return false;
}

}  // namespace

bool startWav(FILE* file, bool ownsFile, bool seekable, const std::string& name,
              const PcmFormat& fileFormat, WavWriter* writer, std::string* error) {
  *writer = WavWriter{};
  writer->file = file;
  writer->ownsFile = ownsFile;
  writer->seekable = seekable;
  writer->name = name;
  writer->fileFormat = fileFormat;
  uint8_t header[44];
  // The 0 is a placeholder that finishWav overwrites; a stream cannot go back, so its header must
  // be final now.
  fillHeader(header, fileFormat, seekable ? 0 : unknownSize);
  errno = 0;
  if (fwrite(header, 1, sizeof header, file) != sizeof header) return writeFailed(writer, error);
  return true;
}

// The byte size follows the file's format but the conversion loop follows the stream's channels,
// so both formats must have the same channel count.
bool writeWavFrames(WavWriter* writer, const void* frames, int32_t count, const PcmFormat& stream,
                    std::string* error) {
  const int32_t values = count * stream.channels;
  const void* bytes = frames;
  size_t size = (size_t)count * (size_t)frameBytes(writer->fileFormat);
  if (stream.bitsPerSample != writer->fileFormat.bitsPerSample) {
    writer->scratch.resize(size);
    uint8_t* out = writer->scratch.data();
    const int32_t outBytes = writer->fileFormat.bitsPerSample / 8;
    for (int32_t i = 0; i < values; ++i) {
      // As a left-justified 32-bit value first, then its top bytes.
      uint32_t wide = stream.bitsPerSample == 8
                          ? (uint32_t)(((const uint8_t*)frames)[i] ^ 0x80) << 24
                          : (uint32_t)(uint16_t)((const int16_t*)frames)[i] << 16;
      // Lowest byte first: 16-bit 0x1234 widens to 0x12340000, and for a 24-bit file the shifts 8,
      // 16 and 24 give 00 34 12.
      for (int32_t b = 0; b < outBytes; ++b)
        *out++ = (uint8_t)(wide >> (32 - 8 * (outBytes - b)));
    }
    bytes = writer->scratch.data();
  }
  // Tested before the write, so a refused block leaves the file and dataBytes as they were, and
  // finishWav can still write a matching header.
  if (writer->dataBytes + (int64_t)size > maxDataBytes) {
    *error = "cannot write " + writer->name + ": more than the 4 GB that a WAV file holds";
    return false;
  }
  errno = 0;
  if (fwrite(bytes, 1, size, writer->file) != size) return writeFailed(writer, error);
  writer->dataBytes += (int64_t)size;
  return true;
}

bool finishWav(WavWriter* writer, std::string* error) {
  bool ok = true;
  errno = 0;
  if (writer->seekable) {
    uint8_t header[44];
    fillHeader(header, writer->fileFormat, (uint32_t)writer->dataBytes);
    ok = fseek(writer->file, 0, SEEK_SET) == 0 &&
         fwrite(header, 1, sizeof header, writer->file) == sizeof header;
  }
  // The call stands left of && so that the flush, and the close below, run even after an earlier
  // step failed.
  ok = fflush(writer->file) == 0 && ok;
  if (writer->ownsFile) ok = fclose(writer->file) == 0 && ok;
  writer->file = nullptr;
  return ok ? true : writeFailed(writer, error);
}
