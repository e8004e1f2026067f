// Writes a plain 44-byte-header PCM WAV file into "<path>.partial", completes its sizes at
// the end and renames it into place, so that a failed or stopped run leaves no output file.
// Runs on the host's one thread; no lock.
#include "wav_writer.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <system_error>

namespace {

// Stores the low byte first whatever the machine's byte order, as WAV requires: 0x1234 becomes 34
// 12.
void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Fills exactly 44 bytes, so header must have that much room. createWav and commitWav both use it,
// which keeps the two headers the same size.
void fillHeader(uint8_t* header, const PcmFormat& format, uint32_t dataBytes) {
  memcpy(header, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 1000 data bytes give 1036 here and a
  // file of 1044.
  put32(header + 4, 36 + dataBytes);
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

// The largest data chunk whose RIFF size still fits 32 bits.
const int64_t maxDataBytes = 0xFFFFFFFFll - 36;

}  // namespace

std::string partialPathFor(const std::string& path) { return path + ".partial"; }

// The partial file must already be closed, since Windows may refuse to rename an open one. On
// failure it is deleted, so the commit cannot be retried.
bool commitPartialFile(const std::string& partialPath, const std::string& path, std::string* error) {
  std::error_code code;
  std::filesystem::rename(partialPath, path, code);
  if (code) {
    *error = "cannot create " + path + ": " + code.message();
    remove(partialPath.c_str());
    return false;
  }
  return true;
}

bool createWav(const std::string& path, const PcmFormat& format, WavWriter* writer,
               std::string* error) {
  *writer = WavWriter{};
  writer->path = path;
  writer->partialPath = partialPathFor(path);
  writer->format = format;
  writer->file = fopen(writer->partialPath.c_str(), "wb");
  uint8_t header[44];
  // A header with zero sizes holds the first 44 bytes, so that samples can follow at once;
  // commitWav overwrites it when the length is known.
  fillHeader(header, format, 0);
  if (!writer->file || fwrite(header, 1, sizeof header, writer->file) != sizeof header) {
    *error = "cannot write " + writer->partialPath + ": " + strerror(errno);
    discardWav(writer);
    return false;
  }
  return true;
}

bool writeWavBytes(WavWriter* writer, const void* bytes, size_t count, std::string* error) {
  // Checked in 64 bits before anything is written, so commitWav can narrow dataBytes to 32 bits
  // without loss. After a failure the file stays open, and the caller must call discardWav.
  if (writer->dataBytes + (int64_t)count > maxDataBytes) {
    *error = "output would exceed the 4 GB limit of a WAV file";
    return false;
  }
  if (fwrite(bytes, 1, count, writer->file) != count) {
    *error = "cannot write " + writer->partialPath + ": " + strerror(errno);
    return false;
  }
  writer->dataBytes += (int64_t)count;
  return true;
}

bool commitWav(WavWriter* writer, std::string* error) {
  uint8_t header[44];
  fillHeader(header, writer->format, (uint32_t)writer->dataBytes);
  bool ok = fseek(writer->file, 0, SEEK_SET) == 0 &&
            fwrite(header, 1, sizeof header, writer->file) == sizeof header;
  // fclose stands first so that the file is closed even if the header failed. Its result counts
  // because buffered bytes may fail to reach the disk only here.
  ok = (fclose(writer->file) == 0) && ok;
  // Keeps a later discardWav from closing the file twice.
  writer->file = nullptr;
  if (!ok) {
    *error = "cannot write " + writer->partialPath + ": " + strerror(errno);
    remove(writer->partialPath.c_str());
    return false;
  }
  return commitPartialFile(writer->partialPath, writer->path, error);
}

// Copes with a writer whose file did not open or is already closed, and does nothing on a fresh
// one.
void discardWav(WavWriter* writer) {
  if (writer->file) fclose(writer->file);
  writer->file = nullptr;
  if (!writer->partialPath.empty()) remove(writer->partialPath.c_str());
}
