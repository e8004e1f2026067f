// The native build's writer: libsndfile, the format chosen by the output's extension, but MP3
// through LAME (mp3_writer.h). Streamed WAV for standard output, FIFOs and devices (libsndfile
// writes WAV only where it can seek back); any other format to a pipe only where libsndfile
// can. A named output's bytes start on their way to disk as they are written
// (startWriteback), so that its commit waits less. A .wav file is plain WAV, byte for byte
// what libsndfile writes, unless it holds more than WAV can: known from the start, it is
// libsndfile's RF64 (downgraded to WAV should it fit after all); found while it grows (a
// stream in), wav_writer takes the file over as RF64 (continueAsRf64). AIFF and AU keep
// 32-bit sizes: more audio is refused before writing when its length is known, else when the
// stream gets there. Used by one thread at a time.
#include "audio_writer.h"

#include <errno.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "file_names.h"
#include "mp3_writer.h"
#include "output_target.h"
#include "system_reason.h"
#include "wav_writer.h"
#include "write_back.h"

struct AudioWriter {
  Mp3Writer* mp3 = nullptr;  // writes into `buffered` (or standard output)
  SNDFILE* file = nullptr;   // null when wav or mp3 is used
  FILE* buffered = nullptr;  // behind `file` for a named output: stdio's large buffer
  int writeFailure = 0;      // errno of the first failed write into `buffered`
  bool writeback = false;    // `buffered` is a file put in place at the end (startWriteback)
  int64_t writebackBytes = 0;
  char* streamBuffer = nullptr;
  WavWriter wav;
  std::string name;
  PcmFormat stream{};
  std::vector<short> scratch;  // 8-bit frames widened
  const char* formatName = nullptr;  // for the line of a format outgrown
  int64_t maxDataBytes = 0;          // a format with 32-bit sizes: what it holds; 0: no limit
  bool growsToRf64 = false;          // plain WAV in `file`, handed to `wav` past maxDataBytes
  int64_t dataBytes = 0;             // written so far
  PcmFormat fileFormat{};            // the stream at the file's bits
};

namespace {

struct FileType {
  const char* extension;
  int major;
  int subtype;  // 0: PCM at the bits asked for
  const char* name;
  bool sizes32;  // its sizes are 32 bits wide: it holds at most maxDataBytes32 of audio
};

const FileType fileTypes[] = {
    {"wav", SF_FORMAT_WAV, 0, "WAV", true},         {"wave", SF_FORMAT_WAV, 0, "WAV", true},
    {"flac", SF_FORMAT_FLAC, 0, "FLAC", false},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis", false},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis", false},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Ogg Opus", false},
    {"aif", SF_FORMAT_AIFF, 0, "AIFF", true},       {"aiff", SF_FORMAT_AIFF, 0, "AIFF", true},
    {"w64", SF_FORMAT_W64, 0, "W64", false},        {"rf64", SF_FORMAT_RF64, 0, "RF64", false},
    {"caf", SF_FORMAT_CAF, 0, "CAF", false},        {"au", SF_FORMAT_AU, 0, "AU", true},
    {"snd", SF_FORMAT_AU, 0, "AU", true},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3", false},
};

// Why a format with 32-bit sizes cannot take the output, and what can.
std::string outgrownText(const char* formatName) {
  return std::string("more than the 4 GiB of audio that ") + formatName +
         " holds; write .wav (RF64 past 4 GiB), .w64, .caf or .flac";
}

std::string knownExtensions(void) {
  std::string list;
  for (const FileType& type : fileTypes) list += std::string(list.empty() ? "." : " .") + type.extension;
  return list;
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// libsndfile writes PCM in pieces of a few kB, one system call each; through a FILE with a
// buffer of a megabyte the calls are a hundred times fewer.
const size_t streamBufferBytes = 1 << 20;

FILE* bufferedOf(void* data) { return ((AudioWriter*)data)->buffered; }

// stdio writes its buffer out on fwrite, fseeko and ftello alike: the first failure of any of
// them is kept, so that the message says what went wrong (a full disk) rather than "error".
void noteFailure(void* data) {
  AudioWriter* writer = (AudioWriter*)data;
  if (writer->writeFailure == 0 && ferror(writer->buffered)) writer->writeFailure = errno ? errno : EIO;
}

sf_count_t streamLength(void* data) {
  FILE* file = bufferedOf(data);
  errno = 0;
  off_t at = ftello(file);
  if (at < 0 || fseeko(file, 0, SEEK_END) != 0) {
    noteFailure(data);
    return -1;
  }
  off_t end = ftello(file);
  fseeko(file, at, SEEK_SET);
  return end;
}
sf_count_t streamSeek(sf_count_t offset, int whence, void* data) {
  FILE* file = bufferedOf(data);
  errno = 0;
  if (fseeko(file, (off_t)offset, whence) == 0) return ftello(file);
  noteFailure(data);
  return -1;
}
sf_count_t streamRead(void* bytes, sf_count_t count, void* data) {
  return (sf_count_t)fread(bytes, 1, (size_t)count, bufferedOf(data));
}
sf_count_t streamWrite(const void* bytes, sf_count_t count, void* data) {
  errno = 0;
  size_t written = fwrite(bytes, 1, (size_t)count, bufferedOf(data));
  if (written != (size_t)count) noteFailure(data);
  return (sf_count_t)written;
}
sf_count_t streamTell(void* data) { return ftello(bufferedOf(data)); }

SF_VIRTUAL_IO streamCalls = {streamLength, streamSeek, streamRead, streamWrite, streamTell};

}  // namespace

bool writesExtension(const std::string& extension) {
  for (const FileType& type : fileTypes)
    if (extension == type.extension) return true;
  return false;
}

std::vector<std::string> writtenExtensions(void) {
  std::vector<std::string> extensions;
  for (const FileType& type : fileTypes) extensions.push_back(type.extension);
  return extensions;
}

namespace {

// Streamed WAV, where libsndfile cannot seek back (or no known extension names the format).
bool startStreamedWav(const OutputTarget& target, const PcmFormat& stream, int32_t bits,
                      int64_t frames, AudioWriter* opened, std::string* error) {
  FILE* file = target.toStandardOutput ? stdout : openFile(target.writePath, "wb");
  PcmFormat fileFormat = stream;
  fileFormat.bitsPerSample = bits;
  if (file && startWav(file, !target.toStandardOutput, false, frames, target.name, fileFormat,
                       &opened->wav, error))
    return true;
  if (!file) *error = "cannot write " + target.name + ": " + systemReason(errno);
  else finishWav(&opened->wav, error);
  return false;
}

// MP3 through LAME into `buffered`.
bool startMp3Writer(const OutputTarget& target, const PcmFormat& stream, AudioWriter* opened,
                    std::string* error) {
  opened->buffered = target.toStandardOutput ? stdout : openFile(target.writePath, "wb");
  if (!opened->buffered) {
    const std::string reason = strerror(errno);
    return fail(error, "cannot write " + target.name + ": " + reason);
  }
  if (!target.toStandardOutput) {
    opened->streamBuffer = new char[streamBufferBytes];
    setvbuf(opened->buffered, opened->streamBuffer, _IOFBF, streamBufferBytes);
  }
  opened->writeback = !target.direct;
  if (startMp3(opened->buffered, !target.direct, target.name, stream, &opened->mp3, error)) return true;
  if (!target.toStandardOutput) fclose(opened->buffered);
  delete[] opened->streamBuffer;
  return false;
}

// What libsndfile cannot hold is refused before anything is created: plivox does not change
// the rate behind the user's back.
bool checkSndfileFormat(const OutputTarget& target, const FileType& type, const PcmFormat& stream,
                        int32_t bits, SF_INFO* info, std::string* error) {
  const int32_t rate = stream.sampleRate;
  if (type.subtype == SF_FORMAT_OPUS && rate != 8000 && rate != 12000 && rate != 16000 &&
      rate != 24000 && rate != 48000)
    return fail(error, target.name + ": Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, "
                                     "not " + std::to_string(rate) +
                           " Hz; resample the input first, or write .ogg or .flac");
  if (!sf_format_check(info))
    return fail(error, target.name + ": " + type.name + " cannot hold " +
                           std::to_string(stream.sampleRate) + " Hz, " +
                           std::to_string(stream.channels) + " channel(s)" +
                           (type.subtype ? "" : ", " + std::to_string(bits) + " bits"));
  return true;
}

// libsndfile's file: straight onto a direct output, else through `buffered`.
bool openSndfile(const OutputTarget& target, const FileType& type, SF_INFO* info,
                 AudioWriter* opened, std::string* error) {
  if (target.direct) {
    opened->file = target.toStandardOutput ? sf_open_fd(STDOUT_FILENO, SFM_WRITE, info, SF_FALSE)
                                           : sf_open(target.writePath.c_str(), SFM_WRITE, info);
  } else {
    // Read too only where it is needed: FLAC and Ogg read back what they wrote to finish
    // their headers. A stream open for reading reads its buffer back in after each seek
    // (libsndfile seeks to rewrite a header), which costs a short file a tenth of its render.
    const bool readsBack = type.major == SF_FORMAT_FLAC || type.major == SF_FORMAT_OGG;
    opened->buffered = openFile(target.writePath, readsBack ? "w+b" : "wb");
    if (!opened->buffered) {
      const std::string reason = systemReason(errno);
      return fail(error, "cannot write " + target.name + ": " + reason);
    }
    opened->streamBuffer = new char[streamBufferBytes];
    setvbuf(opened->buffered, opened->streamBuffer, _IOFBF, streamBufferBytes);
    opened->writeback = true;
    opened->file = sf_open_virtual(&streamCalls, SFM_WRITE, info, opened);
  }
  if (opened->file) return true;
  std::string reason = sf_strerror(nullptr);
  if (opened->buffered) fclose(opened->buffered);
  delete[] opened->streamBuffer;
  return fail(error, "cannot write " + target.name + " as " + type.name + ": " + reason);
}

}  // namespace

bool createAudioWriter(const OutputTarget& target, const PcmFormat& stream, int32_t bits,
                       int64_t frames, AudioWriter** writer, std::string* error) {
  *writer = nullptr;
  const std::string extension = outputExtension(target);
  const FileType* type = nullptr;
  for (const FileType& candidate : fileTypes)
    if (extension == candidate.extension) type = &candidate;
  if (!type && !target.direct)
    return fail(error, target.name + ": unknown output format " +
                           (extension.empty() ? std::string("(no extension)") : "'." + extension + "'") +
                           "; name it with one of " + knownExtensions());
  std::unique_ptr<AudioWriter> opened(new AudioWriter);
  opened->name = target.name;
  opened->stream = stream;
  if (!type || (target.direct && type->major == SF_FORMAT_WAV)) {
    if (!startStreamedWav(target, stream, bits, frames, opened.get(), error)) return false;
    *writer = opened.release();
    return true;
  }
  opened->fileFormat = stream;
  opened->fileFormat.bitsPerSample = type->subtype ? 16 : bits;
  const bool fits32 = frames < 0 || frames * frameBytes(opened->fileFormat) <= maxDataBytes32;
  const bool rf64 = type->major == SF_FORMAT_WAV && !fits32;
  if (type->sizes32 && !rf64) {
    opened->formatName = type->name;
    opened->maxDataBytes = maxDataBytes32;
    opened->growsToRf64 = type->major == SF_FORMAT_WAV;
  }
  if (opened->maxDataBytes && !fits32) return fail(error, target.name + ": " + outgrownText(type->name));
  SF_INFO info;
  memset(&info, 0, sizeof info);
  info.samplerate = stream.sampleRate;
  info.channels = stream.channels;
  info.format = (rf64 ? SF_FORMAT_RF64 : type->major) |
                (type->subtype ? type->subtype : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
  if (type->major == SF_FORMAT_MPEG) {
    if (!startMp3Writer(target, stream, opened.get(), error)) return false;
  } else {
    if (!checkSndfileFormat(target, *type, stream, bits, &info, error) ||
        !openSndfile(target, *type, &info, opened.get(), error))
      return false;
    if (rf64) sf_command(opened->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  *writer = opened.release();
  return true;
}

bool writeAudioFrames(AudioWriter* writer, const void* frames, int32_t count,
                      std::string* error) {
  if (!writer->file && !writer->mp3) return writeWavFrames(&writer->wav, frames, count, writer->stream, error);
  const short* values = (const short*)frames;
  if (writer->stream.bitsPerSample == 8) {
    writer->scratch.resize((size_t)count * (size_t)writer->stream.channels);
    for (size_t i = 0; i < writer->scratch.size(); ++i)
      writer->scratch[i] = (short)((((const uint8_t*)frames)[i] - 128) * 256);
    values = writer->scratch.data();
  }
  const int64_t bytes = (int64_t)count * frameBytes(writer->fileFormat);
  if (writer->maxDataBytes && writer->dataBytes + bytes > writer->maxDataBytes) {
    if (!writer->growsToRf64)
      return fail(error, "cannot write " + writer->name + ": " + outgrownText(writer->formatName));
    // libsndfile finishes the plain file, which wav_writer then carries on as RF64.
    int closed = sf_close(writer->file);
    writer->file = nullptr;
    FILE* file = writer->buffered;
    writer->buffered = nullptr;
    if (closed != 0 || writer->writeFailure) {
      fclose(file);
      return fail(error, "cannot write " + writer->name + ": " +
                             (writer->writeFailure ? systemReason(writer->writeFailure)
                                                   : std::string(sf_error_number(closed))));
    }
    if (!continueAsRf64(file, true, writer->name, writer->fileFormat, writer->dataBytes,
                        &writer->wav, error))
      return false;
    return writeWavFrames(&writer->wav, frames, count, writer->stream, error);
  }
  writer->dataBytes += bytes;
  if (writer->mp3) {
    if (!writeMp3Frames(writer->mp3, values, count, error)) return false;
  } else if (sf_writef_short(writer->file, values, count) != count) {
    return fail(error, "cannot write " + writer->name + ": " +
                           (writer->writeFailure ? systemReason(writer->writeFailure)
                                                 : std::string(sf_strerror(writer->file))));
  }
  if (writer->writeback) startWriteback(fileno(writer->buffered), &writer->writebackBytes);
  return true;
}

bool closeAudioWriter(AudioWriter* writer, std::string* error) {
  bool ok;
  if (writer->mp3) {
    ok = finishMp3(writer->mp3, error);
    // What stdio still holds reaches the output here: a full disk shows now at the latest.
    errno = 0;
    bool flushed = ferror(writer->buffered) == 0 &&
                   (writer->buffered == stdout ? fflush(stdout) : fclose(writer->buffered)) == 0;
    if (ok && !flushed) {
      *error = "cannot write " + writer->name + ": " + strerror(errno ? errno : EIO);
      ok = false;
    }
    delete[] writer->streamBuffer;
  } else if (!writer->file) {
    // No file when its hand-over to wav_writer failed, which its write reported.
    ok = writer->wav.file ? finishWav(&writer->wav, error) : fail(error, "cannot write " + writer->name);
    delete[] writer->streamBuffer;
  } else {
    // sf_close writes the final header; an error there is a failed output too. No
    // sf_write_sync: through virtual calls it syncs no descriptor at all (fsync(-1)), and a
    // file's flush to disk is the commit's (atomic_file.h).
    int result = sf_error(writer->file);
    std::string reason = sf_strerror(writer->file);
    int closed = sf_close(writer->file);
    ok = result == SF_ERR_NO_ERROR && closed == 0;
    if (!ok)
      *error = "cannot write " + writer->name + ": " +
               (writer->writeFailure ? systemReason(writer->writeFailure)
                : result             ? reason
                                     : std::string(sf_error_number(closed)));
    if (writer->buffered) {
      // What stdio still holds reaches the file here: a full disk shows now at the latest.
      errno = 0;
      bool flushed = ferror(writer->buffered) == 0 && fclose(writer->buffered) == 0;
      if (ok && !flushed) {
        int failure = writer->writeFailure ? writer->writeFailure : errno ? errno : EIO;
        *error = "cannot write " + writer->name + ": " + systemReason(failure);
        ok = false;
      }
      delete[] writer->streamBuffer;
    }
  }
  delete writer;
  return ok;
}
