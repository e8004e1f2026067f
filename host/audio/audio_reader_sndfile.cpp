// The native build's reader: every format that libsndfile reads (WAV with PCM, float,
// EXTENSIBLE and RF64; FLAC; Ogg Vorbis and Opus; MP3; AIFF; W64; CAF; ...) from a file, and
// from a pipe or FIFO all of those that can be read front to back. FLAC from a pipe goes to
// libFLAC's stream decoder (flac_stream.h); CAF from a pipe is refused, since libsndfile finds
// no audio in it there. Integer formats come through sf_readf_int, which left-justifies
// exactly; float formats and lossy codecs through sf_readf_float, scaled here by 2^31 with
// rounding and clipping (libsndfile's own float-to-int scale is 2^31 - 1 and does not clip),
// NaN as silence. What libsndfile offers no call for (a quiet mpg123, a peek into a pipe, a
// cut file told from its log) lives in sndfile_quirks.h. PCM WAV, integer or float, whose data
// size is no length (a stream's 0xFFFFFFFF) or has wrapped at 4 GiB (a file that holds 4 GiB or
// more past the data chunk's stated end) goes on past what libsndfile reads of it, to the end
// of the stream or the file: libsndfile stops at the 32-bit size.
// Runs on one thread at a time; no lock.
#include "audio_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "flac_stream.h"
#include "pcm16_rounding.h"
#include "sndfile_quirks.h"

struct AudioReader {
  SNDFILE* file = nullptr;     // null when flac is used
  FlacStream* flac = nullptr;
  int flacFd = -1;             // the FIFO that flac reads, closed with the reader
  bool cutAtOpen = false;      // what the open found already says the file was cut
  std::vector<int32_t> wide;   // flac frames before narrowing to 16 bits
  std::string name;            // as the user typed it
  AudioInfo info;
  bool floatRead = false;
  int64_t headerFrames = -1;   // what the header announces; -1: nothing to believe
  int64_t framesRead = 0;
  std::vector<float> scratch;  // float frames before scaling
  std::string brokenBy;        // the error a read that delivered frames raised: the file ends
  std::string warning;
  int fd = -1;                 // what libsndfile reads; the tail reads it too
  // The PCM past libsndfile's last frame (see the top), read here straight from `fd`.
  int64_t tailFrom = -1;       // the frame where libsndfile stops; -1: no tail
  int64_t tailOffset = -1;     // a file: the byte where the data starts; -1: a stream
  int32_t tailSampleBytes = 0;
  bool tailFloat = false;      // IEEE float samples (4 bytes) or doubles (8)
  std::vector<uint8_t> tailBytes;
};

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool isFloatFormat(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default: return false;
  }
}

int32_t precisionOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_24: case SF_FORMAT_DWVW_24: return 24;
    case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE:
      return 32;
    default: return 16;  // lossy codecs too: they were made from 16 bits, most likely
  }
}

// A frame count that a stream's header cannot really mean: libsndfile's stand-in for an
// unknown length, or a guess from a size field left at its largest value. `bits`: the
// precision, which for a double is 32 of its 8 bytes.
bool plausibleStreamLength(const SF_INFO& info, int32_t bits) {
  if (info.frames <= 0 || info.frames == SF_COUNT_MAX) return false;
  const int32_t sampleBytes = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE ? 8 : bits / 8;
  const double bytes = (double)info.frames * info.channels * sampleBytes;
  return bytes < (double)0xFFFFFFF0u;
}

// Rounded halves upward, as every step to 16 bits rounds (pcm16_rounding.h).
int32_t floatToSample(float value) {
  if (isnan(value)) return 0;  // as the plug-ins take it: no signal, not full scale
  double scaled = (double)value * 2147483648.0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return (int32_t)roundHalfUp(scaled);
}

// Sets up the tail of a PCM WAV, integer or float, whose data size libsndfile cannot go past
// (see the top); the frames then last to the end of the file (a stream's end is found by
// reading).
void findPcmTail(AudioReader* reader, const SF_INFO& sfInfo) {
  const int major = sfInfo.format & SF_FORMAT_TYPEMASK, sub = sfInfo.format & SF_FORMAT_SUBMASK;
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) ||
      (sub != SF_FORMAT_PCM_U8 && sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24 &&
       sub != SF_FORMAT_PCM_32 && sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) ||
      sfInfo.frames < 0)
    return;
  const int32_t sampleBytes = sub == SF_FORMAT_PCM_U8 ? 1 : sub == SF_FORMAT_PCM_16 ? 2
                              : sub == SF_FORMAT_PCM_24 ? 3 : sub == SF_FORMAT_DOUBLE ? 8 : 4;
  const int64_t frameSize = (int64_t)sampleBytes * sfInfo.channels;
  const int64_t statedBytes = sfInfo.frames * frameSize;
  const bool unknownSize = statedBytes + frameSize > 0xFFFFFFF0ll;
  if (!sfInfo.seekable) {
    if (!unknownSize) return;
    reader->tailFrom = sfInfo.frames;
  } else {
    // libsndfile's read position at frame 0 is the first byte of the data.
    struct stat status;
    if (sf_seek(reader->file, 0, SEEK_SET) != 0 || fstat(reader->fd, &status) != 0) return;
    const int64_t dataOffset = (int64_t)lseek(reader->fd, 0, SEEK_CUR);
    const int64_t after = (int64_t)status.st_size - dataOffset - statedBytes;
    if (dataOffset <= 0 || !(unknownSize || after + frameSize > 0xFFFFFFFFll)) return;
    reader->tailFrom = sfInfo.frames;
    reader->tailOffset = dataOffset;
    reader->info.totalFrames = ((int64_t)status.st_size - dataOffset) / frameSize;
    reader->headerFrames = reader->info.totalFrames;
  }
  reader->tailSampleBytes = sampleBytes;
  reader->tailFloat = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Up to maxFrames frames of the tail into `out`, as stored (`wide` false: 16-bit samples
// only) or each sample left-justified to 32 bits (float ones as readAudioFrames scales
// libsndfile's, a double first narrowed to float as sf_readf_float does); the count, 0 at the
// end. A read that fails ends the file there, with a warning.
int32_t readPcmTail(AudioReader* reader, void* out, int32_t maxFrames, bool wide) {
  const int32_t channels = reader->info.channels;
  const size_t frameSize = (size_t)reader->tailSampleBytes * (size_t)channels;
  int64_t frames = maxFrames;
  if (reader->tailOffset >= 0) frames = std::min(frames, reader->info.totalFrames - reader->framesRead);
  if (frames <= 0) return 0;
  uint8_t* bytes = (uint8_t*)out;
  if (wide) {
    reader->tailBytes.resize((size_t)frames * frameSize);
    bytes = reader->tailBytes.data();
  }
  size_t want = (size_t)frames * frameSize, got = 0;
  int failure = 0;
  while (got < want) {
    ssize_t n = reader->tailOffset >= 0
                    ? pread(reader->fd, bytes + got, want - got,
                            (off_t)(reader->tailOffset + reader->framesRead * (int64_t)frameSize + (int64_t)got))
                    : read(reader->fd, bytes + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : 0;
      break;
    }
    got += (size_t)n;
  }
  const int32_t count = (int32_t)(got / frameSize);  // a partial frame at the end is left out
  if ((failure || (reader->tailOffset >= 0 && count < frames)) && reader->warning.empty())
    reader->warning = reader->name + " is damaged or cut after frame " +
                      std::to_string(reader->framesRead + count) + " (" +
                      (failure ? strerror(failure) : "the file ended") + "): played up to the break";
  if (wide) {
    int32_t* samples = (int32_t*)out;
    for (size_t i = 0; i < (size_t)count * (size_t)channels; ++i) {
      const uint8_t* p = bytes + i * (size_t)reader->tailSampleBytes;
      if (reader->tailFloat) {
        uint64_t bits = 0;
        for (int32_t b = reader->tailSampleBytes - 1; b >= 0; --b) bits = bits << 8 | p[b];
        float value;
        if (reader->tailSampleBytes == 8) {
          double wider;
          memcpy(&wider, &bits, 8);
          value = (float)wider;
        } else {
          const uint32_t narrow = (uint32_t)bits;
          memcpy(&value, &narrow, 4);
        }
        samples[i] = floatToSample(value);
        continue;
      }
      switch (reader->tailSampleBytes) {
        case 1: samples[i] = (int32_t)((uint32_t)(p[0] ^ 0x80) << 24); break;  // WAV's 8 bits are unsigned
        case 2: samples[i] = (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 24); break;
        case 3: samples[i] = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24); break;
        default: samples[i] = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
      }
    }
  }
  reader->framesRead += count;
  return count;
}

bool inPcmTail(const AudioReader* reader) {
  return reader->tailFrom >= 0 && reader->framesRead >= reader->tailFrom;
}

// What may be asked of libsndfile: never past where the tail starts, since a read across its
// last frame takes (and drops) the bytes after it.
int32_t beforeTail(const AudioReader* reader, int32_t maxFrames) {
  if (reader->tailFrom < 0) return maxFrames;
  return (int32_t)std::min((int64_t)maxFrames, reader->tailFrom - reader->framesRead);
}

}  // namespace

bool openAudioReader(const std::string& path, AudioReader** reader, AudioInfo* info,
                     std::string* error) {
  *reader = nullptr;
  int fd = 0;
  const std::string name = path == "-" ? std::string("standard input") : path;
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open " + path + ": " + strerror(errno));
  }
  struct stat status;
  const bool statted = fstat(fd, &status) == 0;
  if (path != "-" && statted && S_ISDIR(status.st_mode)) {
    close(fd);
    return fail(error, path + " is a folder, not an audio file");
  }
  uint8_t magic[4];
  if (statted && S_ISFIFO(status.st_mode) && peekPipe(fd, magic, 4) &&
      memcmp(magic, "fLaC", 4) == 0) {
    uint8_t skipped[4];
    if (read(fd, skipped, 4) != 4) {  // tee left them in the pipe; the decoder gets the copy
      if (path != "-") close(fd);
      return fail(error, "cannot read " + name + ": " + strerror(errno));
    }
    AudioReader* opened = new AudioReader;
    opened->name = name;
    opened->flacFd = path != "-" ? fd : -1;
    if (!openFlacStream(fd, magic, 4, name, &opened->flac, &opened->info, error)) {
      closeAudioReader(opened);
      return false;
    }
    *reader = opened;
    *info = opened->info;
    return true;
  }
  SF_INFO sfInfo;
  memset(&sfInfo, 0, sizeof sfInfo);
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &sfInfo, path != "-");
  if (!file) {
    if (path != "-") close(fd);  // libsndfile closes it only when the open succeeds
    // libsndfile's reason for most damaged files is "not a regular file (possibly a pipe?)",
    // which misleads: the file was there and opened.
    return fail(error, name + ": not an audio file plivox reads");
  }
  if (sfInfo.channels < 1 || sfInfo.samplerate < 1) {
    sf_close(file);
    return fail(error, name + ": damaged audio file (no channels or no sample rate)");
  }
  if (!sfInfo.seekable && (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF) {
    sf_close(file);
    return fail(error, name + ": CAF cannot be read from a pipe (its layout needs a file); "
                              "give the file's name instead");
  }
  AudioReader* opened = new AudioReader;
  opened->file = file;
  opened->fd = fd;
  opened->name = name;
  opened->floatRead = isFloatFormat(sfInfo.format);
  opened->info.sampleRate = sfInfo.samplerate;
  opened->info.channels = sfInfo.channels;
  opened->info.bitsPerSample = precisionOf(sfInfo.format);
  opened->info.floatingPoint = opened->floatRead;
  opened->info.seekable = sfInfo.seekable != 0;
  // A stream's length is only known at its end (libsndfile says SF_COUNT_MAX for a cut Ogg).
  opened->info.totalFrames = sfInfo.seekable && sfInfo.frames != SF_COUNT_MAX ? sfInfo.frames : -1;
  // An MP3 file's length is an estimate from its bit rate unless it has an info frame.
  const bool mpeg = (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  if (!mpeg && (sfInfo.seekable ? sfInfo.frames != SF_COUNT_MAX
                                : plausibleStreamLength(sfInfo, opened->info.bitsPerSample)))
    opened->headerFrames = sfInfo.frames;
  // A seekable Ogg file whose last page libsndfile cannot find has been cut.
  opened->cutAtOpen = sndfileSaysCut(file, true) || (sfInfo.seekable && sfInfo.frames == SF_COUNT_MAX);
  findPcmTail(opened, sfInfo);
  if (opened->tailOffset >= 0) opened->cutAtOpen = false;  // the tail is read to the file's end
  *reader = opened;
  *info = opened->info;
  return true;
}

namespace {

// The count read so far, or the end of the file as readAudioFrames describes it.
int32_t afterRead(AudioReader* reader, sf_count_t got, std::string* error);

}  // namespace

int32_t readAudioFrames16(AudioReader* reader, int16_t* samples, int32_t maxFrames,
                          std::string* error) {
  if (reader->flac) {
    size_t values = (size_t)maxFrames * (size_t)reader->info.channels;
    if (reader->wide.size() < values) reader->wide.resize(values);
    int32_t got = readAudioFrames(reader, reader->wide.data(), maxFrames, error);
    for (size_t i = 0; i < (size_t)(got > 0 ? got : 0) * (size_t)reader->info.channels; ++i)
      samples[i] = (int16_t)(reader->wide[i] >> 16);  // a 16-bit source: exact
    return got;
  }
  if (!reader->brokenBy.empty()) return afterRead(reader, 0, error);
  if (inPcmTail(reader)) return readPcmTail(reader, samples, maxFrames, false);
  return afterRead(reader, sf_readf_short(reader->file, samples, beforeTail(reader, maxFrames)), error);
}

int32_t readAudioFrames(AudioReader* reader, int32_t* samples, int32_t maxFrames,
                        std::string* error) {
  if (reader->flac) {
    std::string warning;
    int32_t got = readFlacStream(reader->flac, samples, maxFrames, error, &warning);
    if (reader->warning.empty()) reader->warning = warning;
    if (got > 0) reader->framesRead += got;
    return got;
  }
  if (!reader->brokenBy.empty()) return afterRead(reader, 0, error);
  if (inPcmTail(reader)) return readPcmTail(reader, samples, maxFrames, true);
  maxFrames = beforeTail(reader, maxFrames);
  sf_count_t got;
  if (reader->floatRead) {
    size_t values = (size_t)maxFrames * (size_t)reader->info.channels;
    if (reader->scratch.size() < values) reader->scratch.resize(values);
    got = sf_readf_float(reader->file, reader->scratch.data(), maxFrames);
    for (size_t i = 0; i < (size_t)(got > 0 ? got : 0) * (size_t)reader->info.channels; ++i)
      samples[i] = floatToSample(reader->scratch[i]);
  } else {
    got = sf_readf_int(reader->file, samples, maxFrames);
  }
  return afterRead(reader, got, error);
}

namespace {

int32_t afterRead(AudioReader* reader, sf_count_t got, std::string* error) {
  // A decoder that meets damage while it reads ahead (FLAC's lost sync) hands over the frames
  // before it with the error raised, and would carry on after the gap: the file ends there.
  if (got > 0) {
    if (reader->brokenBy.empty() && sf_error(reader->file) != SF_ERR_NO_ERROR)
      reader->brokenBy = sf_strerror(reader->file);
    reader->framesRead += got;
    return (int32_t)got;
  }
  if (!reader->brokenBy.empty() || sf_error(reader->file) != SF_ERR_NO_ERROR) {
    std::string reason = reader->brokenBy.empty() ? sf_strerror(reader->file) : reader->brokenBy;
    if (reader->framesRead == 0) {
      *error = reader->name + ": cannot decode (" + reason + ")";
      return -1;
    }
    if (reader->warning.empty())
      reader->warning = reader->name + " is damaged or cut after frame " +
                        std::to_string(reader->framesRead) + " (" + reason +
                        "): played up to the break";
    return 0;
  }
  const bool fewerThanAnnounced = reader->framesRead < reader->headerFrames;
  if (reader->framesRead == 0 && fewerThanAnnounced && !reader->info.seekable) {
    // Audio announced and none found: a format libsndfile cannot follow in a stream.
    *error = reader->name + ": no audio could be read from this stream; give the file's name";
    return -1;
  }
  const bool cut = fewerThanAnnounced || reader->cutAtOpen ||
                   sndfileSaysCut(reader->file, !reader->info.seekable);
  if (cut && reader->warning.empty())
    reader->warning = reader->name + " ends before its header says (a cut or streamed "
                                     "file): played up to the break";
  return 0;
}

}  // namespace

bool seekAudioFrames(AudioReader* reader, int64_t frame, std::string* error) {
  if (!reader->info.seekable) {
    if (frame == reader->framesRead) return true;
    return fail(error, "cannot seek in " + reader->name + " (not a seekable file)");
  }
  // Into the tail: it reads at framesRead.
  if (frame < 0 || frame > reader->info.totalFrames ||
      (!(reader->tailFrom >= 0 && frame > reader->tailFrom) && sf_seek(reader->file, frame, SEEK_SET) < 0))
    return fail(error, "cannot seek in " + reader->name);
  reader->framesRead = frame;
  reader->brokenBy.clear();  // reading starts afresh at the new place
  return true;
}

std::string audioReaderWarning(const AudioReader* reader) { return reader->warning; }

void closeAudioReader(AudioReader* reader) {
  if (!reader) return;
  if (reader->file) sf_close(reader->file);
  closeFlacStream(reader->flac);
  if (reader->flacFd >= 0) close(reader->flacFd);
  delete reader;
}

const char* audioLibraryVersion(void) { return sf_version_string(); }
