// FLAC read front to back from a pipe or FIFO with libFLAC's stream decoder (no seek, tell or
// length callbacks: the decoder never goes back). Decoded blocks wait in `pending` until the
// reader asks for them. Runs on the one thread that reads the file; no lock.
#include "flac_stream.h"

#include <FLAC/stream_decoder.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

// Decoding is driven by demand: readFlacStream asks libFLAC for one step at a time, libFLAC calls
// readBytes for input, and takeFrame appends the decoded block to `pending`, from which the frames
// are copied out. openFlacStream must come first, since it runs the decoder through the metadata
// and so fills `info`, against which takeFrame checks each block. The callbacks share this struct
// through their data pointer and leave the first failure in `problem`, which readFlacStream turns
// into an error or a warning once `pending` is used up.
struct FlacStream {
  FLAC__StreamDecoder* decoder = nullptr;
  int fd = -1;
  std::string name;
  uint8_t prefix[16] = {};
  int32_t prefixBytes = 0, prefixUsed = 0;
  bool haveInfo = false;
  AudioInfo info;
  uint64_t announcedFrames = 0;  // 0: the encoder did not know
  int64_t framesRead = 0;
  std::vector<int32_t> pending;  // decoded, not yet handed out
  size_t pendingAt = 0;
  std::string problem;           // the first decoding error or read failure
};

namespace {

// On entry *bytes is the room in `buffer`, on return the count put there. The prefix goes first,
// because those bytes are already gone from the descriptor; a call that serves prefix bytes does
// not read the descriptor as well, so a short count is normal.
FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data) {
  FlacStream* stream = (FlacStream*)data;
  if (stream->prefixUsed < stream->prefixBytes) {
    size_t n = (size_t)(stream->prefixBytes - stream->prefixUsed);
    if (n > *bytes) n = *bytes;
    memcpy(buffer, stream->prefix + stream->prefixUsed, n);
    stream->prefixUsed += (int32_t)n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  ssize_t got = read(stream->fd, buffer, *bytes);
  if (got < 0) {
    if (stream->problem.empty()) stream->problem = strerror(errno);
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = (size_t)got;
  return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus takeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* data) {
  FlacStream* stream = (FlacStream*)data;
  const uint32_t channels = frame->header.channels, bits = frame->header.bits_per_sample;
  // A block that disagrees with the stream's own description is damage, not audio.
  if (!stream->haveInfo || (int32_t)channels != stream->info.channels || bits < 4 || bits > 32) {
    if (stream->problem.empty()) stream->problem = "a block does not match the stream's header";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Everything was handed out, so the vector starts again from its front; clear() keeps the
  // capacity, and later blocks reuse the memory.
  if (stream->pendingAt == stream->pending.size()) {
    stream->pending.clear();
    stream->pendingAt = 0;
  }
  // Moves the sample's top bit to bit 31: at 16 bits the shift is 16, so 1 becomes 65536 and -1
  // becomes -65536. The cast to unsigned keeps the shift of a negative value well defined.
  const uint32_t shift = 32 - bits;
  for (uint32_t i = 0; i < frame->header.blocksize; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      stream->pending.push_back((int32_t)((uint32_t)buffer[c][i] << shift));
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void takeMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  FlacStream* stream = (FlacStream*)data;
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  stream->haveInfo = true;
  stream->info.sampleRate = (int32_t)info.sample_rate;
  stream->info.channels = (int32_t)info.channels;
  // Odd depths are reported as the next usual size, 12 as 16 and 20 as 24; takeFrame still shifts
  // by the block's own depth.
  stream->info.bitsPerSample = info.bits_per_sample <= 8    ? 8
                               : info.bits_per_sample <= 16 ? 16
                               : info.bits_per_sample <= 24 ? 24
                                                            : 32;
  stream->info.floatingPoint = false;
  stream->info.totalFrames = -1;  // a stream: known at its end
  stream->info.seekable = false;
  // libFLAC counts samples per channel here, so the number compares directly with framesRead.
  stream->announcedFrames = info.total_samples;
}

// Decoding is not stopped from here: readFlacStream sees `problem` before its next step and stops
// there.
void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  FlacStream* stream = (FlacStream*)data;
  if (stream->problem.empty()) stream->problem = FLAC__StreamDecoderErrorStatusString[status];
}

}  // namespace

bool openFlacStream(int fd, const uint8_t* prefix, int32_t prefixBytes, const std::string& name,
                    FlacStream** stream, AudioInfo* info, std::string* error) {
  *stream = nullptr;
  FlacStream* opened = new FlacStream;
  opened->fd = fd;
  opened->name = name;
  opened->prefixBytes = prefixBytes < (int32_t)sizeof opened->prefix ? prefixBytes
                                                                     : (int32_t)sizeof opened->prefix;
  memcpy(opened->prefix, prefix, (size_t)opened->prefixBytes);
  opened->decoder = FLAC__stream_decoder_new();
  if (!opened->decoder ||
      FLAC__stream_decoder_init_stream(opened->decoder, readBytes, nullptr, nullptr, nullptr,
                                       nullptr, takeFrame, takeMetadata, noteError, opened) !=
          FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    // Also right when the decoder could not be created, as closeFlacStream checks for null. The
    // descriptor stays open and remains the caller's.
    closeFlacStream(opened);
    *error = name + ": cannot start the FLAC decoder";
    return false;
  }
  // The decoder can leave the metadata stage without having met a STREAMINFO block, hence the
  // separate test of haveInfo.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(opened->decoder) || !opened->haveInfo ||
      opened->info.channels < 1 || opened->info.sampleRate < 1) {
    *error = name + ": not an audio file plivox reads (damaged FLAC" +
             (opened->problem.empty() ? std::string(")") : ": " + opened->problem + ")");
    // Only after the message is built, since `problem` is freed with the stream.
    closeFlacStream(opened);
    return false;
  }
  *stream = opened;
  *info = opened->info;
  return true;
}

// A short count is not the end, only 0 is. With a block of 4096 frames and maxFrames 1000, the
// calls return 1000 four times, then 96, and the next call decodes again.
int32_t readFlacStream(FlacStream* stream, int32_t* samples, int32_t maxFrames,
                       std::string* error, std::string* warning) {
  const size_t channels = (size_t)stream->info.channels;
  // One step may yield no audio, so it repeats until a whole frame waits or the decoder can go no
  // further.
  while (stream->pending.size() - stream->pendingAt < channels) {
    FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(stream->decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
        !stream->problem.empty() || !FLAC__stream_decoder_process_single(stream->decoder))
      break;
  }
  size_t available = (stream->pending.size() - stream->pendingAt) / channels;
  // Audio already decoded goes out before `problem` is looked at, so the frames ahead of a break
  // are not lost.
  if (available > 0) {
    size_t frames = available < (size_t)maxFrames ? available : (size_t)maxFrames;
    memcpy(samples, stream->pending.data() + stream->pendingAt, frames * channels * sizeof(int32_t));
    stream->pendingAt += frames * channels;
    stream->framesRead += (int64_t)frames;
    return (int32_t)frames;
  }
  if (!stream->problem.empty()) {
    if (stream->framesRead == 0) {
      *error = stream->name + ": cannot decode (" + stream->problem + ")";
      return -1;
    }
    *warning = stream->name + " is damaged or cut after frame " +
               std::to_string(stream->framesRead) + " (" + stream->problem +
               "): played up to the break";
  } else if (stream->announcedFrames > (uint64_t)stream->framesRead) {
    *warning = stream->name + " ends before its header says (a cut or streamed file): played "
                              "up to the break";
  }
  return 0;
}

void closeFlacStream(FlacStream* stream) {
  if (!stream) return;
  // The decoder goes first, as its callbacks hold a pointer to `stream`.
  if (stream->decoder) FLAC__stream_decoder_delete(stream->decoder);
  delete stream;
}
