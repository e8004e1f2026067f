// A small Win32 player for the recording tests of devsink.dll under Wine. Runs on one thread
// of its own (plus the plug-in's); no lock.
//
//   devsink_player play DLL SCENARIO DIR   stores the scenario's settings in its own INI file,
//                                          plays the scenario's stream through the plug-in the
//                                          way the Plivox player does, and writes into DIR what
//                                          the recording must hold
//   devsink_player compare SCENARIO DIR    compares DIR/recorded.raw (what parec recorded from
//                                          the null sink) with those files
//
// Every stream is led in with silence; the audio after it never holds a silent frame, so the
// comparison drops the silent frames of the recording (lead-in, gaps, the tail after close)
// and compares the rest byte for byte: nothing lost, repeated or reordered.
#include <plivox_out.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stored_settings.h"

namespace {

struct Scenario {
  const char* name;
  int32_t sampleRate, channels, bitsPerSample;
  uint8_t flags;    // the option bits stored in the settings
  int32_t volume;   // passed to setVolume before open
  int32_t signalMs; // audio after the lead-in (the part before the flush for "flush")
};

const Scenario kScenarios[] = {
    {"cd", 44100, 2, 16, 1, 255, 3000},
    {"mono8", 8000, 1, 8, 1, 255, 3000},
    {"flush", 44100, 2, 16, 1, 255, 2500},
    {"softvol", 44100, 2, 16, 5, 128, 2000},
};

const Scenario* findScenario(const char* name) {
  for (const Scenario& s : kScenarios)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

int frameBytes(const Scenario& s) { return s.channels * s.bitsPerSample / 8; }
uint8_t silenceByte(const Scenario& s) { return s.bitsPerSample == 8 ? 0x80 : 0; }
int bytesPerMs(const Scenario& s) { return s.sampleRate / 1000 * frameBytes(s); }

// A distinctive signal with no silent sample: 16-bit samples of magnitude 1000..30999 with a
// pseudo-random sign, or 8-bit samples that are never the midpoint 0x80 nor 0. `seed` tells streams
// apart. The length is a whole number of frames plus 37, so the last block is short.
std::vector<uint8_t> makeSignal(const Scenario& s, int ms, uint32_t seed) {
  size_t bytes = static_cast<size_t>(ms) * bytesPerMs(s) + 37 * frameBytes(s);
  std::vector<uint8_t> out(bytes);
  uint32_t x = seed;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  if (s.bitsPerSample == 8) {
    for (auto& b : out) {
      do b = static_cast<uint8_t>(next() >> 24); while (b == 0x80 || b == 0);
    }
  } else {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      uint32_t r = next();
      int32_t v = 1000 + static_cast<int32_t>((r >> 8) % 30000);
      int16_t sample = static_cast<int16_t>((r >> 31) ? -v : v);
      std::memcpy(&out[i], &sample, 2);
    }
  }
  return out;
}

// The software volume table's value for a 16-bit sample at a channel level (0..65535):
// magnitudes scale by level/65536 rounded away from zero.
std::vector<uint8_t> scaled16(const std::vector<uint8_t>& in, int64_t level) {
  std::vector<uint8_t> out(in.size());
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, &in[i], 2);
    int64_t magnitude = s < 0 ? -static_cast<int64_t>(s) : s;
    int64_t scaled = (magnitude * level + 65535) / 65536;
    int16_t r = static_cast<int16_t>(s < 0 ? -scaled : scaled);
    std::memcpy(&out[i], &r, 2);
  }
  return out;
}

std::string iniPathOfThisProgram() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.rfind('.') + 1) + "ini";
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

// Writes all of `bytes` as the player does: canWrite before every write, at most PLIVOX_MAX_WRITE_BYTES.
void writeAll(OutputModule* out, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    int32_t room = out->canWrite();
    int32_t n = static_cast<int32_t>(bytes.size() - at);
    if (n > PLIVOX_MAX_WRITE_BYTES) n = PLIVOX_MAX_WRITE_BYTES;
    if (n > room) n = room;
    if (n <= 0) {
      Sleep(5);
      continue;
    }
    out->write(reinterpret_cast<char*>(const_cast<uint8_t*>(&bytes[at])), n);
    at += n;
  }
}

int play(const char* dllPath, const Scenario& s, const std::string& dir) {
  const StoredSettings stored = {24, 2, s.flags, 8, 0, 2000, 32768, 8192, -1};
  if (!WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", (LPVOID)&stored, sizeof stored,
                                  iniPathOfThisProgram().c_str())) {
    std::fprintf(stderr, "cannot write %s\n", iniPathOfThisProgram().c_str());
    return 1;
  }
  HMODULE dll = LoadLibraryA(dllPath);
  auto getter = dll ? reinterpret_cast<GetOutModuleFn>(reinterpret_cast<void*>(GetProcAddress(dll, PLIVOX_OUT_GETTER))) : nullptr;
  if (!getter) {
    std::fprintf(stderr, "cannot load %s\n", dllPath);
    return 1;
  }
  OutputModule* out = getter();
  out->libraryInstance = dll;
  out->setVolume(s.volume);
  out->setPan(0);
  if (out->open(s.sampleRate, s.channels, s.bitsPerSample) <= 0) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  std::vector<uint8_t> leadIn(1000 * bytesPerMs(s), silenceByte(s));
  std::vector<uint8_t> signal = makeSignal(s, s.signalMs, 1);
  writeAll(out, leadIn);
  writeAll(out, signal);
  std::vector<uint8_t> expected = signal;
  if (std::strcmp(s.name, "flush") == 0) {
    // Flush once the lead-in and a second of the signal have played (the rest of it, about
    // 1.5 s, is still buffered).
    for (int i = 0; i < 2000 && out->getOutputTime() < 2000; ++i) Sleep(10);
    out->flush(0);
    // The first milliseconds after the device's reset can be lost on their way to the sound
    // server, as at the start of a stream: lead in with silence again.
    writeAll(out, leadIn);
    std::vector<uint8_t> after = makeSignal(s, 1500, 2);
    writeAll(out, after);
    if (!writeFile(dir + "/after.raw", after)) return 1;
  }
  if (s.flags & 4) expected = scaled16(signal, static_cast<int64_t>(s.volume) * 257);
  // Drained on its own, the stream ends in a short last block.
  while (out->isPlaying()) Sleep(10);
  // The platform reports a block done when it has handed it on, up to a quarter of a second
  // before it is heard, and stops taking it in when nothing follows: a pad of silence carries
  // the last block through before the device is closed.
  writeAll(out, std::vector<uint8_t>(500 * bytesPerMs(s), silenceByte(s)));
  while (out->isPlaying()) Sleep(10);
  out->close();
  FreeLibrary(dll);
  return writeFile(dir + "/expected.raw", expected) ? 0 : 1;
}

// Drops the frames that are silence: all bytes the format's midpoint, or all zero, which is
// what the platform plays for a gap in the stream even in 8-bit formats.
std::vector<uint8_t> withoutSilentFrames(const std::vector<uint8_t>& in, int frame, uint8_t silence) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + frame <= in.size(); i += frame) {
    bool midpoint = true, zero = true;
    for (int k = 0; k < frame; ++k) {
      midpoint &= in[i + k] == silence;
      zero &= in[i + k] == 0;
    }
    if (!midpoint && !zero) out.insert(out.end(), in.begin() + i, in.begin() + i + frame);
  }
  return out;
}

bool sameBytes(const char* what, const uint8_t* got, size_t gotSize, const uint8_t* want, size_t wantSize) {
  size_t n = gotSize < wantSize ? gotSize : wantSize;
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      std::fprintf(stderr, "%s: first difference at byte %zu: recorded 0x%02x, written 0x%02x\n",
                   what, i, got[i], want[i]);
      return false;
    }
  }
  if (gotSize != wantSize) {
    std::fprintf(stderr, "%s: recorded %zu bytes of audio, written %zu\n", what, gotSize, wantSize);
    return false;
  }
  return true;
}

int compare(const Scenario& s, const std::string& dir) {
  std::vector<uint8_t> recorded, expected, after;
  if (!readFile(dir + "/recorded.raw", &recorded) || !readFile(dir + "/expected.raw", &expected)) {
    std::fprintf(stderr, "missing recorded.raw or expected.raw in %s\n", dir.c_str());
    return 1;
  }
  std::vector<uint8_t> heard = withoutSilentFrames(recorded, frameBytes(s), silenceByte(s));
  std::printf("%s: recorded %zu bytes, %zu of them audio; written %zu\n", s.name, recorded.size(),
              heard.size(), expected.size());
  if (std::strcmp(s.name, "flush") != 0)
    return sameBytes(s.name, heard.data(), heard.size(), expected.data(), expected.size()) ? 0 : 1;

  // After a flush the recording holds a prefix of the first stream (what had played), then
  // the whole of the second.
  if (!readFile(dir + "/after.raw", &after)) return 1;
  if (heard.size() < after.size() || heard.size() - after.size() >= expected.size()) {
    std::fprintf(stderr, "flush: %zu bytes heard cannot be a part of %zu bytes and then %zu\n",
                 heard.size(), expected.size(), after.size());
    return 1;
  }
  size_t before = heard.size() - after.size();
  std::printf("flush: %zu bytes before the flush point were heard\n", before);
  if (before == 0 || before % frameBytes(s) != 0) {
    std::fprintf(stderr, "flush: %zu bytes before the flush is not a whole, non-empty part\n", before);
    return 1;
  }
  bool ok = sameBytes("before the flush", heard.data(), before, expected.data(), before);
  return sameBytes("after the flush", heard.data() + before, after.size(), after.data(), after.size()) && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "play") == 0 && findScenario(argv[3]))
    return play(argv[2], *findScenario(argv[3]), argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0 && findScenario(argv[2]))
    return compare(*findScenario(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: devsink_player play DLL cd|mono8|flush|softvol DIR\n"
                       "       devsink_player compare cd|mono8|flush|softvol DIR\n");
  return 2;
}
