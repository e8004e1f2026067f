// The native build's reader: every format that libsndfile reads (WAV with PCM, float,
// EXTENSIBLE and RF64; FLAC; Ogg Vorbis and Opus; MP3; AIFF; W64; CAF; ...), from a file, a
// FIFO or standard input. Integer formats come through sf_readf_int, which left-justifies
// exactly; float formats and lossy codecs through sf_readf_float, scaled here by 2^31 with
// rounding and clipping (libsndfile's own float-to-int scale is 2^31 - 1 and does not clip).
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

struct AudioReader {
  SNDFILE* file = nullptr;
  std::string name;            // as the user typed it
  AudioInfo info;
  bool floatRead = false;
  int64_t headerFrames = 0;    // what the header announces (a stream's may be a guess)
  int64_t framesRead = 0;
  std::vector<float> scratch;  // float frames before scaling
  std::string warning;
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

// libsndfile notes a chunk that claims more than the file holds as "... (should be N)", and
// an Ogg stream without its last page as "File ended unexpectedly".
bool endsEarly(SNDFILE* file) {
  char log[4096] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = strchr(line, '\n');
    std::string text(line, end ? (size_t)(end - line) : strlen(line));
    text.erase(0, text.find_first_not_of(" \t"));  // the AIFF log indents its chunks
    if ((text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) &&
        text.find("should be") != std::string::npos)
      return true;
    if (text.find("ended unexpectedly") != std::string::npos) return true;
    if (!end) break;
    line = end + 1;
  }
  return false;
}

int32_t floatToSample(float value) {
  double scaled = (double)value * 2147483648.0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return (int32_t)(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

}  // namespace

bool openAudioReader(const std::string& path, AudioReader** reader, AudioInfo* info,
                     std::string* error) {
  *reader = nullptr;
  int fd = 0;
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open " + path + ": " + strerror(errno));
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      close(fd);
      return fail(error, path + " is a folder, not an audio file");
    }
  }
  SF_INFO sfInfo;
  memset(&sfInfo, 0, sizeof sfInfo);
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &sfInfo, path != "-");
  const std::string name = path == "-" ? std::string("standard input") : path;
  if (!file) {
    std::string reason = sf_strerror(nullptr);
    if (path != "-") close(fd);  // libsndfile closes it only when the open succeeds
    return fail(error, name + ": not an audio file that plivox reads (" + reason + ")");
  }
  if (sfInfo.channels < 1 || sfInfo.samplerate < 1) {
    sf_close(file);
    return fail(error, name + ": damaged audio file (no channels or no sample rate)");
  }
  AudioReader* opened = new AudioReader;
  opened->file = file;
  opened->name = name;
  opened->floatRead = isFloatFormat(sfInfo.format);
  opened->headerFrames = sfInfo.frames;
  opened->info.sampleRate = sfInfo.samplerate;
  opened->info.channels = sfInfo.channels;
  opened->info.bitsPerSample = precisionOf(sfInfo.format);
  opened->info.floatingPoint = opened->floatRead;
  opened->info.seekable = sfInfo.seekable != 0;
  // A stream's length is only known at its end (libsndfile says SF_COUNT_MAX for a cut Ogg).
  opened->info.totalFrames = sfInfo.seekable && sfInfo.frames != SF_COUNT_MAX ? sfInfo.frames : -1;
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
  return afterRead(reader, sf_readf_short(reader->file, samples, maxFrames), error);
}

int32_t readAudioFrames(AudioReader* reader, int32_t* samples, int32_t maxFrames,
                        std::string* error) {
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
  if (got > 0) {
    reader->framesRead += got;
    return (int32_t)got;
  }
  if (sf_error(reader->file) != SF_ERR_NO_ERROR) {
    std::string reason = sf_strerror(reader->file);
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
  const bool shortStream = !reader->info.seekable && reader->framesRead < reader->headerFrames &&
                           reader->headerFrames != SF_COUNT_MAX;
  if ((shortStream || endsEarly(reader->file)) && reader->warning.empty())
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
  if (frame < 0 || frame > reader->info.totalFrames ||
      sf_seek(reader->file, frame, SEEK_SET) < 0)
    return fail(error, "cannot seek in " + reader->name);
  reader->framesRead = frame;
  return true;
}

std::string audioReaderWarning(const AudioReader* reader) { return reader->warning; }

void closeAudioReader(AudioReader* reader) {
  if (!reader) return;
  sf_close(reader->file);
  delete reader;
}

const char* audioLibraryVersion(void) { return sf_version_string(); }
