// LAME behind the MP3 output: variable bit rate at quality 2 (LAME's recommended high
// quality), joint stereo for two channels. Used by the one thread that writes the output.
#include "mp3_writer.h"

#include <errno.h>
#include <stdarg.h>
#include <lame/lame.h>
#include <string.h>

#include <vector>

struct Mp3Writer {
  lame_global_flags* lame = nullptr;
  FILE* file = nullptr;
  bool seekable = false;
  int32_t channels = 0;
  std::string name;
  std::vector<unsigned char> encoded;
};

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// LAME's notes go to the terminal by default; plivox reports in its own lines.
void quiet(const char*, va_list) {}

bool put(Mp3Writer* writer, const unsigned char* bytes, size_t count, std::string* error) {
  errno = 0;
  if (count > 0 && fwrite(bytes, 1, count, writer->file) != count)
    return fail(error, "cannot write " + writer->name + ": " + strerror(errno ? errno : EIO));
  return true;
}

}  // namespace

bool startMp3(FILE* file, bool seekable, const std::string& name, const PcmFormat& stream,
              Mp3Writer** writer, std::string* error) {
  *writer = nullptr;
  lame_global_flags* lame = lame_init();
  if (!lame) return fail(error, "cannot write " + name + ": the MP3 encoder did not start");
  lame_set_errorf(lame, quiet);
  lame_set_debugf(lame, quiet);
  lame_set_msgf(lame, quiet);
  lame_set_in_samplerate(lame, stream.sampleRate);
  lame_set_num_channels(lame, stream.channels);
  lame_set_mode(lame, stream.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame, vbr_default);
  lame_set_VBR_quality(lame, 2);
  lame_set_write_id3tag_automatic(lame, 0);
  lame_set_bWriteVbrTag(lame, seekable ? 1 : 0);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return fail(error, name + ": MP3 cannot hold " + std::to_string(stream.sampleRate) + " Hz, " +
                           std::to_string(stream.channels) + " channel(s)");
  }
  Mp3Writer* opened = new Mp3Writer;
  opened->lame = lame;
  opened->file = file;
  opened->seekable = seekable;
  opened->channels = stream.channels;
  opened->name = name;
  *writer = opened;
  return true;
}

bool writeMp3Frames(Mp3Writer* writer, const int16_t* values, int32_t count, std::string* error) {
  // LAME's own bound for one call's output.
  writer->encoded.resize((size_t)count * 5 / 4 + 7200);
  int bytes = writer->channels == 2
                  ? lame_encode_buffer_interleaved(writer->lame, (short*)values, count,
                                                   writer->encoded.data(), (int)writer->encoded.size())
                  : lame_encode_buffer(writer->lame, values, values, count, writer->encoded.data(),
                                       (int)writer->encoded.size());
  if (bytes < 0)
    return fail(error, "cannot write " + writer->name + ": the MP3 encoder failed (" +
                           std::to_string(bytes) + ")");
  return put(writer, writer->encoded.data(), (size_t)bytes, error);
}

bool finishMp3(Mp3Writer* writer, std::string* error) {
  writer->encoded.resize(7200);
  int bytes = lame_encode_flush(writer->lame, writer->encoded.data(), (int)writer->encoded.size());
  bool ok = bytes >= 0 ? put(writer, writer->encoded.data(), (size_t)bytes, error)
                       : fail(error, "cannot write " + writer->name + ": the MP3 encoder failed");
  if (ok && writer->seekable) {
    // The info frame holds the length and the encoder delay; it takes the place that LAME
    // kept for it at the start.
    unsigned char tag[2880];
    size_t tagBytes = lame_get_lametag_frame(writer->lame, tag, sizeof tag);
    if (tagBytes > 0 && tagBytes <= sizeof tag) {
      errno = 0;
      ok = fseeko(writer->file, 0, SEEK_SET) == 0 ? put(writer, tag, tagBytes, error)
           : fail(error, "cannot write " + writer->name + ": " + strerror(errno ? errno : EIO));
    }
  }
  lame_close(writer->lame);
  delete writer;
  return ok;
}
