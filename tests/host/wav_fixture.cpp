// Builds the WAV fixtures of the host tests byte by byte, so that each layout is exactly what
// the case names. Test thread only.
#include "wav_fixture.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

#ifdef _WIN32
#include <process.h>
#define processId _getpid
#else
#include <unistd.h>
#define processId getpid
#endif

namespace {

// Writes the low byte first, as WAV stores its numbers, and drops anything above 16 bits.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back((uint8_t)v);
  out.push_back((uint8_t)(v >> 8));
}
// The low half goes first: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)tag[i]);
}

// The size field says 3 though four bytes follow: RIFF pads an odd chunk to an even length without
// counting the pad, so a reader must skip it itself.
void putOddChunk(std::vector<uint8_t>& out) {
  putTag(out, "LIST");
  put32(out, 3);
  out.insert(out.end(), {'a', 'b', 'c', 0});  // three bytes and the pad byte
}

}  // namespace

// The default layout gives a 44-byte header (12 for RIFF and WAVE, 24 for the format chunk, 8 for
// the data chunk's head), which wavDataOf relies on.
std::vector<uint8_t> wavFileBytes(const WavLayout& layout, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  putTag(out, layout.rf64 ? "RF64" : "RIFF");
  put32(out, 0);  // filled below
  putTag(out, "WAVE");
  if (layout.rf64) {
    putTag(out, "ds64");
    put32(out, 28);
    put32(out, 0), put32(out, 0);  // the RIFF size, not read
    // Low and high halves of the 64-bit data size. With rf64 this is the only place that holds the
    // true size.
    put32(out, (uint32_t)data.size()), put32(out, 0);
    put32(out, 0), put32(out, 0);  // the frame count, not read
    put32(out, 0);
  }
  if (layout.oddChunkBeforeFormat) putOddChunk(out);
  int blockAlign = layout.channels * layout.bits / 8;
  putTag(out, "fmt ");
  // The extensible body is the plain 16 bytes, a 2-byte extension length and the 22 bytes it
  // announces.
  put32(out, layout.extensible ? 40 : 16);
  // 0xFFFE marks the extensible form; the real format tag then opens the subformat GUID further
  // down.
  put16(out, layout.extensible ? 0xFFFE : layout.formatTag);
  put16(out, (uint32_t)layout.channels);
  put32(out, (uint32_t)layout.sampleRate);
  put32(out, (uint32_t)(layout.sampleRate * blockAlign));
  put16(out, (uint32_t)blockAlign);
  put16(out, (uint32_t)layout.bits);
  if (layout.extensible) {
    put16(out, 22);
    put16(out, (uint32_t)layout.bits);
    // Speaker mask: 3 is front left and right, 4 is front centre, used for every channel count but
    // 2.
    put32(out, layout.channels == 2 ? 3 : 4);
    put16(out, layout.formatTag);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail, tail + 14);
  }
  if (layout.oddChunkBeforeData) putOddChunk(out);
  putTag(out, "data");
  put32(out, layout.unknownSizes || layout.rf64 ? 0xFFFFFFFFu : (uint32_t)data.size());
  out.insert(out.end(), data.begin(), data.end());
  // The pad byte comes after the data size is written, so only the RIFF size below counts it.
  if (data.size() & 1) out.push_back(0);
  // Leaves out the RIFF tag and this field: with 4 data bytes the file has 48 bytes and the size
  // is 40.
  uint32_t riff = layout.unknownSizes || layout.rf64 ? 0xFFFFFFFFu : (uint32_t)out.size() - 8;
  memcpy(out.data() + 4, &riff, 4);
  // Cut last, so the header still claims the full length. truncateBy must not exceed the file's
  // size.
  out.resize(out.size() - (size_t)layout.truncateBy);
  return out;
}

std::vector<uint8_t> wavDataOf(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  // The tag sits at offset 36 only after a plain format chunk; other layouts give an empty result.
  if (bytes.size() < 44 || memcmp(bytes.data() + 36, "data", 4) != 0) return {};
  return std::vector<uint8_t>(bytes.begin() + 44, bytes.end());
}

std::vector<int16_t> musicLike(int channels, int sampleRate, double seconds, double passageSeconds) {
  const double pi = 3.14159265358979323846;
  size_t frames = (size_t)(seconds * sampleRate);
  std::vector<int16_t> samples(frames * (size_t)channels);
  for (size_t i = 0; i < frames; ++i) {
    double t = (double)i / sampleRate;
    // Passages start quiet: with passageSeconds 2, seconds 0 to 2 are quiet and 2 to 4 loud.
    bool loud = ((int)(t / passageSeconds)) % 2 == 1;
    double level = loud ? 0.9 : 0.01;
    // The weights add up to 1.0, so a loud sample stays within 0.9 * 32767, about 29490, and fits
    // 16 bits.
    double v = 0.45 * sin(2 * pi * 110 * t) + 0.3 * sin(2 * pi * 440 * t) +
               0.25 * sin(2 * pi * 5000 * t);
    for (int c = 0; c < channels; ++c)
      samples[i * (size_t)channels + (size_t)c] = (int16_t)lrint(32767 * level * v * (c ? 0.8 : 1.0));
  }
  return samples;
}

std::vector<uint8_t> asBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> musicWav(double seconds, double passageSeconds, std::vector<int16_t>* samples) {
  const std::vector<int16_t> made = musicLike(2, 44100, seconds, passageSeconds);
  if (samples) *samples = made;
  return wavFileBytes(WavLayout{}, asBytes(made));
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// A file that cannot be opened and an empty one both give an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  return bytes;
}

void writeText(const std::string& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

bool tempFileBeside(const std::string& path) {
  std::filesystem::path target(path);
  // A bare file name has no parent path, so the current folder is searched.
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  const std::string prefix = "." + target.filename().string() + ".plivox-";
  std::error_code code;
  // With the error code, a folder that cannot be opened yields no entries, hence false, instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, code))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

namespace {

// The folders that freshFolder made, removed when the test program ends: a run of the suites
// writes some hundreds of megabytes of audio, which must not pile up in the temporary folder.
struct MadeFolders {
  std::vector<std::filesystem::path> paths;
  ~MadeFolders() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    for (const auto& path : paths) std::filesystem::remove_all(path, ignored);
  }
};

MadeFolders& madeFolders() {
  static MadeFolders made;
  return made;
}

}  // namespace

std::string freshFolder(const std::string& name) {
  // The process id keeps test programs that run at the same time apart. Within one program a
  // repeated name empties the earlier folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("plivox-host-" + std::to_string(processId()) + "-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  madeFolders().paths.push_back(folder);
  return folder.string();
}

long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return (long)i;
  // When one string is a prefix of the other, the shorter length is the answer: 2 bytes against 3
  // give 2.
  return a.size() == b.size() ? -1 : (long)n;
}
