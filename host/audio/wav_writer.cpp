// PCM WAV with the plain 44-byte header, or RF64 with an 80-byte one, to a file or a stream;
// see wav_writer.h. A plain file that outgrows WAV becomes RF64 there and then: its data moves
// on by the 36 bytes of the ds64 chunk, once, so that a file that fits stays plain WAV.
#include "wav_writer.h"

#include <errno.h>
#include <string.h>

#include "system_reason.h"

namespace {

void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, (uint32_t)v);
  put32(p + 4, (uint32_t)(v >> 32));
}

const uint32_t unknownSize = 0xFFFFFFFFu;  // streamed WAV: the sizes were never known; RF64:
                                           // the size is in the ds64 chunk
const size_t plainHeaderBytes = 44;
const size_t rf64HeaderBytes = 80;  // "ds64" of 28 bytes between "WAVE" and "fmt "

// `dataBytes` < 0: a stream, whose sizes are unknown.
size_t fillHeader(uint8_t* header, const PcmFormat& format, bool rf64, int64_t dataBytes) {
  const size_t headerBytes = rf64 ? rf64HeaderBytes : plainHeaderBytes;
  const bool known = dataBytes >= 0;
  memcpy(header, rf64 ? "RF64" : "RIFF", 4);
  put32(header + 4, known && !rf64 ? (uint32_t)(headerBytes - 8 + dataBytes) : unknownSize);
  memcpy(header + 8, "WAVE", 4);
  uint8_t* fmt = header + 12;
  if (rf64) {
    memcpy(header + 12, "ds64", 4);
    put32(header + 16, 28);
    put64(header + 20, (uint64_t)(headerBytes - 8 + dataBytes));
    put64(header + 28, (uint64_t)dataBytes);
    put64(header + 36, (uint64_t)(dataBytes / frameBytes(format)));
    put32(header + 44, 0);  // no table of further sizes
    fmt = header + 48;
  }
  memcpy(fmt, "fmt ", 4);
  put32(fmt + 4, 16);
  put16(fmt + 8, 1);  // PCM
  put16(fmt + 10, (uint32_t)format.channels);
  put32(fmt + 12, (uint32_t)format.sampleRate);
  put32(fmt + 16, (uint32_t)(format.sampleRate * frameBytes(format)));
  put16(fmt + 20, (uint32_t)frameBytes(format));
  put16(fmt + 22, (uint32_t)format.bitsPerSample);
  memcpy(fmt + 24, "data", 4);
  put32(fmt + 28, known && !rf64 ? (uint32_t)dataBytes : unknownSize);
  return headerBytes;
}

// Callers set errno to 0 before their I/O, so an older error is not reported here; a failure that
// leaves it 0 is reported as EIO.
bool writeFailed(WavWriter* writer, std::string* error) {
  *error = "cannot write " + writer->name + ": " + systemReason(errno ? errno : EIO);
  return false;
}

int seekTo(FILE* file, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET);
#else
  return fseeko(file, (off_t)offset, SEEK_SET);
#endif
}

// The plain file's data moved on behind an RF64 header, from its end backwards in pieces of a
// megabyte, and the file positioned at the end for what follows.
bool growToRf64(WavWriter* writer, std::string* error) {
  const int64_t shift = (int64_t)(rf64HeaderBytes - plainHeaderBytes);
  std::vector<uint8_t> piece(1 << 20);
  errno = 0;
  if (fflush(writer->file) != 0) return writeFailed(writer, error);
  for (int64_t end = writer->dataBytes; end > 0;) {
    const int64_t size = end < (int64_t)piece.size() ? end : (int64_t)piece.size();
    const int64_t from = (int64_t)plainHeaderBytes + end - size;
    if (seekTo(writer->file, from) != 0 || fread(piece.data(), 1, (size_t)size, writer->file) != (size_t)size ||
        seekTo(writer->file, from + shift) != 0 ||
        fwrite(piece.data(), 1, (size_t)size, writer->file) != (size_t)size)
      return writeFailed(writer, error);
    end -= size;
  }
  writer->rf64 = true;
  uint8_t header[rf64HeaderBytes];
  const size_t size = fillHeader(header, writer->fileFormat, true, writer->dataBytes);
  if (seekTo(writer->file, 0) != 0 || fwrite(header, 1, size, writer->file) != size ||
      seekTo(writer->file, (int64_t)rf64HeaderBytes + writer->dataBytes) != 0)
    return writeFailed(writer, error);
  return true;
}

}  // namespace

bool startWav(FILE* file, bool ownsFile, bool seekable, int64_t frames, const std::string& name,
              const PcmFormat& fileFormat, WavWriter* writer, std::string* error) {
  *writer = WavWriter{};
  writer->file = file;
  writer->ownsFile = ownsFile;
  writer->seekable = seekable;
  writer->rf64 = seekable && frames >= 0 && frames * frameBytes(fileFormat) > maxDataBytes32;
  writer->name = name;
  writer->fileFormat = fileFormat;
  uint8_t header[rf64HeaderBytes];
  const size_t size = fillHeader(header, fileFormat, writer->rf64, seekable ? 0 : -1);
  errno = 0;
  if (fwrite(header, 1, size, file) != size) return writeFailed(writer, error);
  return true;
}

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
      for (int32_t b = 0; b < outBytes; ++b)
        *out++ = (uint8_t)(wide >> (32 - 8 * (outBytes - b)));
    }
    bytes = writer->scratch.data();
  }
  if (writer->seekable && !writer->rf64 && writer->dataBytes + (int64_t)size > maxDataBytes32 &&
      !growToRf64(writer, error))
    return false;
  errno = 0;
  if (fwrite(bytes, 1, size, writer->file) != size) return writeFailed(writer, error);
  writer->dataBytes += (int64_t)size;
  return true;
}

bool continueAsRf64(FILE* file, bool ownsFile, const std::string& name,
                    const PcmFormat& fileFormat, int64_t dataBytes, WavWriter* writer,
                    std::string* error) {
  *writer = WavWriter{};
  writer->file = file;
  writer->ownsFile = ownsFile;
  writer->seekable = true;
  writer->name = name;
  writer->fileFormat = fileFormat;
  writer->dataBytes = dataBytes;
  uint8_t header[plainHeaderBytes];
  errno = 0;
  if (fflush(file) != 0 || seekTo(file, 0) != 0 || fread(header, 1, sizeof header, file) != sizeof header)
    return writeFailed(writer, error);
  if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 36, "data", 4) != 0) {
    *error = "cannot write " + name + ": more than the 4 GiB of audio that WAV holds";
    return false;
  }
  return growToRf64(writer, error);
}

bool finishWav(WavWriter* writer, std::string* error) {
  bool ok = true;
  errno = 0;
  if (writer->seekable) {
    uint8_t header[rf64HeaderBytes];
    const size_t size = fillHeader(header, writer->fileFormat, writer->rf64, writer->dataBytes);
    ok = fseek(writer->file, 0, SEEK_SET) == 0 && fwrite(header, 1, size, writer->file) == size;
  }
  ok = fflush(writer->file) == 0 && ok;
  if (writer->ownsFile) ok = fclose(writer->file) == 0 && ok;
  writer->file = nullptr;
  return ok ? true : writeFailed(writer, error);
}
