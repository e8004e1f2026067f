// fuzz_seeds OUT: writes each fuzz target's seed corpus into OUT/<target>/, one file per seed.
// These starting inputs are generated, not kept as binary files: valid WAV files of each kind the
// reader plays and a few it refuses, a small file of each format that libsndfile reads (written
// with libsndfile, float ones with NaN, infinities and values beyond full scale), profile files
// in the platform's layout, stored settings of both plug-ins, and byte strings for the targets
// that read their input as choices.
#include <math.h>
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main before the first seed is written; put and soundFile build their paths from it.
std::string outFolder;

// The result of mkdir is ignored because the folder already exists from a target's second seed on.
// If it could not be made at all, fopen fails next and ends the program with 1. A seed of the same
// name is overwritten.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string folder = outFolder + "/" + target;
  mkdir(folder.c_str(), 0777);
  const std::string path = folder + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

void put(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, Bytes(text.begin(), text.end()));
}

void le16(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
// Low half first, each half low byte first, whatever the host's own byte order: 0x12345678 becomes
// 78 56 34 12.
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void tag(Bytes& b, const char* fourcc) { b.insert(b.end(), fourcc, fourcc + 4); }

struct WavSpec {
  uint16_t formatTag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t frames = 64;
  bool extensible = false;
  bool listChunk = false;   // an odd-sized chunk (with its pad byte) before the data
  bool dataFirst = false;   // the data chunk before the format chunk (refused)
  uint32_t dataExtra = 0;   // bytes of a partial frame after the whole ones
  uint32_t cutBytes = 0;    // bytes cut off the end of the file (truncated data)
};

// Builds the file from the inside out, because each chunk header needs the length of its content:
// format and samples, then the body, then the RIFF header around it. With the defaults a frame is
// 2 * (16 / 8) = 4 bytes, so the data chunk holds 64 * 4 = 256 bytes and the whole file has 300.
Bytes wav(const WavSpec& s) {
  Bytes format;
  const uint16_t align = (uint16_t)(s.channels * (s.bits / 8));
  le16(format, s.extensible ? 0xFFFE : s.formatTag);
  le16(format, s.channels);
  le32(format, s.rate);
  le32(format, s.rate * align);
  le16(format, align);
  le16(format, s.bits);
  if (s.extensible) {
    // The extension's own length: 2 bytes of valid bits, 4 of channel mask and the 16 of the
    // subformat. The mask below names front left and right for two channels, front centre for any
    // other count.
    le16(format, 22);
    le16(format, s.bits);
    le32(format, s.channels == 2 ? 3 : 4);
    static const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    format.insert(format.end(), pcm, pcm + 16);
  }
  Bytes samples;
  const uint32_t dataBytes = s.frames * align + s.dataExtra;
  // Without the shifted term the pattern would repeat every 256 bytes; with it, samples read from
  // the wrong offset are more likely to differ from the right ones.
  for (uint32_t i = 0; i < dataBytes; ++i) samples.push_back((uint8_t)(i * 37 + (i >> 3)));

  Bytes body;
  tag(body, "WAVE");
  auto chunk = [&body](const char* id, const Bytes& content) {
    tag(body, id);
    le32(body, (uint32_t)content.size());
    body.insert(body.end(), content.begin(), content.end());
    // RIFF chunks start at even offsets. The pad byte is left out of the chunk's own size but
    // counts in the RIFF size: the 5-byte LIST content is stored with size 5 and takes 6 bytes.
    if (content.size() & 1) body.push_back(0);
  };
  if (s.dataFirst) chunk("data", samples);
  chunk("fmt ", format);
  if (s.listChunk) chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  if (!s.dataFirst) chunk("data", samples);
  Bytes file;
  tag(file, "RIFF");
  le32(file, (uint32_t)body.size());
  file.insert(file.end(), body.begin(), body.end());
  // Cut only after all sizes are written, so the headers still promise the full length: with
  // cutBytes 10 the default file shrinks from 300 to 290 bytes while its data chunk still claims
  // 256. cutBytes must not exceed the file's size, or the subtraction wraps.
  file.resize(file.size() - s.cutBytes);
  return file;
}

void wavSeeds() {
  const std::string t = "fuzz_wav_reader";
  WavSpec s;
  put(t, "stereo16", wav(s));
  // Each seed starts again from the defaults, so no setting carries over from the one before.
  s = {}; s.channels = 1; s.bits = 8; s.rate = 8000; s.frames = 100;
  put(t, "mono8", wav(s));
  s = {}; s.bits = 24; s.frames = 50;
  put(t, "stereo24", wav(s));
  s = {}; s.channels = 1; s.bits = 24; s.extensible = true; s.frames = 30;
  put(t, "extensible24", wav(s));
  s = {}; s.extensible = true;
  put(t, "extensible16", wav(s));
  // 64 whole frames and 3 more bytes make 259 bytes of data, an odd length, so this file has a pad
  // byte after its data as well as after its LIST chunk.
  s = {}; s.listChunk = true; s.dataExtra = 3;
  put(t, "list-and-partial-frame", wav(s));
  s = {}; s.dataFirst = true;
  put(t, "data-before-format", wav(s));
  s = {}; s.cutBytes = 10;
  put(t, "truncated", wav(s));
  // Only the header says float; the data is the same byte pattern as in the other seeds.
  s = {}; s.formatTag = 3; s.bits = 32;
  put(t, "float", wav(s));
}

// A short chord with a click at full scale; float files add what only floats can hold.
void soundFile(const std::string& target, const std::string& name, int format, int channels,
               int rate, int frames) {
  // Needs at least 26 frames for the float formats, as the last special value goes into frame 25,
  // and at least 12 for the others. The shortest file asked for has 200.
  const std::string folder = outFolder + "/" + target;
  mkdir(folder.c_str(), 0777);
  SF_INFO info;
  memset(&info, 0, sizeof info);
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  const std::string path = folder + "/" + name;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    // No handle exists after a failed open, so the reason is asked for with a null one.
    fprintf(stderr, "fuzz_seeds: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    exit(1);
  }
  // Written as they are: no clipping of floats, full scale meaning 1.0.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  std::vector<float> samples((size_t)frames * channels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[(size_t)f * channels + c] =
          (float)(0.4 * sin(f * 0.05 * (c + 1)) + 0.2 * sin(f * 0.31));
  // The chord peaks below 0.4 + 0.2 = 0.6, so these two values, in the first channel of frames 10
  // and 11, are the only ones at full scale in an integer file.
  samples[10 * channels] = 1.0f;
  samples[11 * channels] = -1.0f;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    const float special[] = {NAN, INFINITY, -INFINITY, 1.5f, -3.0f, 1e30f};
    for (size_t i = 0; i < sizeof special / sizeof special[0]; ++i)
      samples[(20 + i) * channels] = special[i];
  }
  // Counts frames, not single values. The close that follows completes the header and flushes what
  // an encoder still holds, so the file is not whole before it.
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

void readerSeeds() {
  const std::string t = "fuzz_audio_reader";
  WavSpec s;
  // These three come from the hand-made writer above, since libsndfile would not write a truncated
  // file; the table below goes through libsndfile.
  put(t, "wav-stereo16", wav(s));
  s = {}; s.channels = 1; s.bits = 8; s.rate = 8000; s.frames = 100;
  put(t, "wav-mono8", wav(s));
  s = {}; s.cutBytes = 10;
  put(t, "wav-truncated", wav(s));
  struct Kind {
    const char* name;
    int format, channels, rate, frames;
  } const kinds[] = {
      {"wav-24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 300},
      {"wav-32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 300},
      {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 300},
      {"wav-double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 22050, 300},
      {"wav-6ch", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 200},
      {"wav-ima-adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, 1100},
      {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 300},
      {"aiff-24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 44100, 300},
      {"aiff-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 44100, 300},
      {"au-16", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 8000, 300},
      {"w64-16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100, 300},
      {"caf-24", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 44100, 300},
      {"caf-float", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 2, 44100, 300},
      {"flac-16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 2000},
      {"flac-24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 96000, 2000},
      {"ogg-vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 3000},
      {"ogg-opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 3000},
      {"mp3-mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 3000},
  };
  for (const Kind& k : kinds) soundFile(t, k.name, k.format, k.channels, k.rate, k.frames);
}

// Two capital hex digits for each byte, then two for the checksum, which is the sum of the bytes
// modulo 256. A 24-byte record becomes 50 digits; the default output record adds up to 1430, so it
// ends in 96.
std::string hexRecord(const Bytes& record, bool rightChecksum) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  uint8_t sum = 0;
  for (uint8_t b : record) {
    text += digits[b >> 4];
    text += digits[b & 15];
    sum = (uint8_t)(sum + b);
  }
  if (!rightChecksum) ++sum;
  text += digits[sum >> 4];
  text += digits[sum & 15];
  return text;
}

// The first field holds the record's whole length: 4 bytes for itself, 4 single bytes and four
// 32-bit values make 24. Negative arguments are stored in two's complement, so a device of -1
// becomes FF FF FF FF.
Bytes outputRecord(int8_t maxBlocks, int32_t bufferMs, int32_t maxBlock, int32_t minBlock,
                   int32_t device) {
  Bytes r;
  le32(r, 24);
  r.push_back(2);
  r.push_back(1);
  r.push_back((uint8_t)maxBlocks);
  r.push_back(0);
  le32(r, (uint32_t)bufferMs);
  le32(r, (uint32_t)maxBlock);
  le32(r, (uint32_t)minBlock);
  le32(r, (uint32_t)device);
  return r;
}

void profileSeeds() {
  const std::string t = "fuzz_profile";
  put(t, "plain", "[Out_mm2]\r\nConfigStruct2=1800000002010800D0070000008000000020000000FFFFFFFF6B\r\n"
                  "[Other]\r\nName=value\r\n");
  // The second section and its key repeat the first ones in another case, and the comment line
  // contains an equals sign that could be taken for a key's.
  put(t, "blanks-quotes-comments",
      "  [ Spaced ]  \r\n ; a comment=no\r\n key = \"quoted value\" \r\nempty=\r\n"
      "single='x'\r\nno equals here\r\n\r\n[spaced]\r\nKEY=again\r\n");
  // Lines end in a bare LF here, and `big` is 2 to the 32nd, one more than 32 bits can hold.
  put(t, "numbers", "[n]\nhex=0x1F\noctal=0o17\nbinary=0b101\nneg=-12\nbig=4294967296\nodd= 7x\n");
  // Has a doubled CR, a line with an empty key name, and a last line without a line end.
  put(t, "bare-lf-and-cr", "[a]\nk=v\r\r\n[b]\r\n=nokey\r\nk2=v2");
  put(t, "keys-before-section", "loose=1\r\n[s]\r\nk=1\r\n[s]\r\nk=2\r\n");
}

void outputSettingsSeeds() {
  const std::string t = "fuzz_output_settings";
  Bytes defaults = outputRecord(8, 2000, 32768, 8192, -1);
  // The record seeds are one leading byte and then the 24 raw bytes, without a checksum; the first
  // two differ in that leading byte alone.
  Bytes seed{0};
  seed.insert(seed.end(), defaults.begin(), defaults.end());
  put(t, "record-defaults", seed);
  seed[0] = 1;
  put(t, "record-bad-checksum", seed);
  Bytes wild = outputRecord(-5, 12000000, 0x7FFFFFFF, -1, 7);
  seed = Bytes{0};
  seed.insert(seed.end(), wild.begin(), wild.end());
  put(t, "record-out-of-range", seed);
  put(t, "file-defaults", "[Out_mm2]\r\nConfigStruct2=" + hexRecord(defaults, true) + "\r\n");
  std::string halfBad = hexRecord(defaults, true);
  // Digit 20 is the first digit of byte 10, inside the buffer length. G is the first letter past
  // the hex digits, and the rest of the text, checksum included, stays as it was.
  halfBad[20] = 'G';
  put(t, "file-bad-digit", "[Out_mm2]\r\nConfigStruct2=" + halfBad + "\r\n");
  // The length field still says 24 (18 in hex), but the text stops after five bytes.
  put(t, "file-short", "[Out_mm2]\r\nConfigStruct2=18000000AB\r\n");
}

void levellerSettingsSeeds() {
  const std::string t = "fuzz_leveller_settings";
  put(t, "saved", "[Marrowvane]\r\nRange=2\r\nSpeed=2\r\nBass=1\r\nGainA1=262144\r\n"
                  "GainA2=196608\r\nGainA3=131072\r\n");
  put(t, "huge-gains", "[Marrowvane]\r\nRange=3\r\nSpeed=4\r\nBass=3\r\nGainA1=2147483647\r\n"
                       "GainA2=2147483647\r\nGainA3=0x7FFFFFFF\r\n");
  put(t, "odd-values", "[Marrowvane]\r\nRange=-1\r\nSpeed=99\r\nBass=0b11\r\nGainA1=-5\r\n"
                       "GainA2=  4294967295\r\nGainA3=12junk\r\n");
  put(t, "other-section", "[Another]\r\nRange=1\r\n");
  Bytes structured(64);
  for (size_t i = 0; i < structured.size(); ++i) structured[i] = (uint8_t)(i * 73 + 11);
  // A first byte of 0 makes the leveller target build its keys from the bytes that follow; the
  // formula alone would give 11 here. The text seeds above start with a bracket, so that target
  // writes them out as the file itself.
  structured[0] = 0;
  put(t, "structured", structured);
}

// Byte strings for the targets that take their input as a string of choices.
void choiceSeeds(const std::string& target, uint32_t seed, const std::vector<size_t>& sizes) {
  // The generator's state runs on from one string to the next, so a longer string does not begin
  // with the shorter one, and the same `seed` gives the same files on every run. The arithmetic
  // wraps at 32 bits, where the low byte would repeat after 256 steps; hence the top byte is used.
  for (size_t n = 0; n < sizes.size(); ++n) {
    Bytes bytes(sizes[n]);
    for (uint8_t& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = (uint8_t)(seed >> 24);
    }
    put(target, "choices-" + std::to_string(n), bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  outFolder = argv[1];
  // Must come before the seeds, since put and soundFile create only the target's folder inside it.
  // One level is made, so the parent of OUT has to exist. An existing OUT is kept, with whatever
  // other files it holds.
  mkdir(outFolder.c_str(), 0777);
  wavSeeds();
  readerSeeds();
  profileSeeds();
  outputSettingsSeeds();
  levellerSettingsSeeds();
  // Different starting values keep the two targets' strings from being the same.
  choiceSeeds("fuzz_process_samples", 17, {16, 64, 256, 1024, 4096});
  choiceSeeds("fuzz_output_calls", 23, {32, 128, 512, 2048, 4096});
  return 0;
}
