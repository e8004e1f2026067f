// The soak player of devsink.dll under Wine (run by scripts/soak, not by ctest). One thread
// plays; a second one, while the settings dialog is open, reads its statistics and closes it.
//
//   devsink_soak play DLL SECONDS DIR   plays CD audio through the plug-in for SECONDS of
//                                       stream with pauses, seeks (flush to a new time) and the
//                                       settings dialog opened and closed now and then, and
//                                       writes into DIR what each stretch between two seeks
//                                       wrote (segments.raw, lengths.txt)
//   devsink_soak compare DIR            compares DIR/recorded.raw (parec of the null sink) with
//                                       them: each stretch heard as a whole run from its start
//                                       (cut where a seek came), the last one whole, in order;
//                                       at a pause the platform may repeat or skip a few ms,
//                                       which is counted and allowed up to 50 ms
//
// As in devsink_player, every stretch is led in with silence and its audio has no silent
// frame, so the silent frames of the recording (lead-ins, pauses, underruns) are dropped
// before the comparison.
#include <plivox_out.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resource.h"
#include "stored_settings.h"

namespace {

constexpr int32_t rate = 44100, channels = 2, bits = 16;
constexpr int frameBytes = 4;
constexpr int bytesPerSecond = rate * frameBytes;
constexpr char dialogCaption[] = "Korvalis waveOut plug-in settings";
// The most that a break at a pause may repeat or skip: 50 ms.
constexpr size_t pauseSlackFrames = rate / 20;
// What the device holds with the default settings (8 blocks of 32 KiB). Wine hands the
// blocks it holds on to the sound server ahead of time, so a pause can also break the sound
// where that audio ends, up to this much after the played position at the pause.
constexpr int64_t deviceQueueFrames = 8 * 32768 / frameBytes;

uint32_t rng = 0x50A6u;
uint32_t nextRandom() { return rng = rng * 1664525u + 1013904223u; }
int32_t randomIn(int32_t low, int32_t high) {
  return low + static_cast<int32_t>((nextRandom() >> 8) % static_cast<uint32_t>(high - low + 1));
}

// Audio of a stretch: samples of magnitude 1000..30999 with a pseudo-random sign.
void fillSignal(uint32_t* state, uint8_t* out, size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t r = *state = *state * 1664525u + 1013904223u;
    int32_t v = 1000 + static_cast<int32_t>((r >> 8) % 30000);
    int16_t sample = static_cast<int16_t>((r >> 31) ? -v : v);
    std::memcpy(out + i, &sample, 2);
  }
}

std::string iniPathOfThisProgram() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.rfind('.') + 1) + "ini";
}

struct Counts {
  int pauses = 0, seeks = 0, dialogs = 0, underruns = 0, trigAux = 0, dialogReads = 0;
  int64_t written = 0;
};

// While the dialog is open: waits for its window, lets its statistics timer run, reads the
// "TrigAux" line and closes the dialog with OK.
struct DialogCloser {
  Counts* counts;
  static DWORD WINAPI run(LPVOID self) {
    Counts* counts = static_cast<DialogCloser*>(self)->counts;
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && !dialog; ++i) {
      dialog = FindWindowA(nullptr, dialogCaption);
      if (!dialog) Sleep(10);
    }
    if (!dialog) return 1;
    Sleep(400);
    char text[1024] = "";
    GetDlgItemTextA(dialog, IDC_STATISTICS, text, sizeof text);
    const char* aux = std::strstr(text, "TrigAux\t");
    if (aux) {
      counts->trigAux += std::atoi(aux + 8);
      counts->dialogReads += 1;
    }
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    return 0;
  }
};

void openDialog(OutputModule* out, Counts* counts) {
  DialogCloser closer{counts};
  HANDLE thread = CreateThread(nullptr, 0, DialogCloser::run, &closer, 0, nullptr);
  out->config(nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  counts->dialogs += 1;
}

// Writes `bytes` as the player does (canWrite first, at most PLIVOX_MAX_WRITE_BYTES at a time); counts an
// underrun each time the ring is found empty after the stretch has started to play.
void writeAll(OutputModule* out, const uint8_t* bytes, size_t size, int32_t ringBytes,
              bool* playing, Counts* counts) {
  size_t at = 0;
  while (at < size) {
    const int32_t room = out->canWrite();
    if (*playing && room == ringBytes) counts->underruns += 1;
    int32_t n = static_cast<int32_t>(size - at < PLIVOX_MAX_WRITE_BYTES ? size - at : PLIVOX_MAX_WRITE_BYTES);
    if (n > room) n = room;
    if (n <= 0) {
      Sleep(5);
      continue;
    }
    out->write(reinterpret_cast<char*>(const_cast<uint8_t*>(bytes + at)), n);
    at += static_cast<size_t>(n);
    if (out->getOutputTime() > 0) *playing = true;
  }
}

int play(const char* dllPath, int seconds, const std::string& dir) {
  const StoredSettings stored = {24, 2, 1, 8, 0, 2000, 32768, 8192, -1};
  if (!WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", (LPVOID)&stored, sizeof stored,
                                  iniPathOfThisProgram().c_str()))
    return 1;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  HMODULE dll = LoadLibraryA(dllPath);
  auto getter = dll ? reinterpret_cast<GetOutModuleFn>(
                          reinterpret_cast<void*>(GetProcAddress(dll, PLIVOX_OUT_GETTER)))
                    : nullptr;
  if (!getter) {
    std::fprintf(stderr, "cannot load %s\n", dllPath);
    return 1;
  }
  OutputModule* out = getter();
  out->libraryInstance = dll;
  out->setVolume(255);
  out->setPan(0);
  if (out->open(rate, channels, bits) <= 0) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  const int32_t ringBytes = out->canWrite();
  FILE* segments = std::fopen((dir + "/segments.raw").c_str(), "wb");
  FILE* lengths = std::fopen((dir + "/lengths.txt").c_str(), "w");
  FILE* pauses = std::fopen((dir + "/pauses.txt").c_str(), "w");
  if (!segments || !lengths || !pauses) return 1;
  size_t lengthsWritten = 0;   // stretches ended so far: the index of the current one
  int32_t stretchStartMs = 0;  // the position that the stretch's flush set

  Counts counts;
  const std::vector<uint8_t> leadIn(bytesPerSecond / 3, 0);
  std::vector<uint8_t> chunk(bytesPerSecond / 10);  // 100 ms of audio per step
  uint32_t signal = 1;
  int64_t segmentBytes = 0;
  bool playing = false;
  writeAll(out, leadIn.data(), leadIn.size(), ringBytes, &playing, &counts);
  const int64_t totalSteps = static_cast<int64_t>(seconds) * 10;
  int64_t nextEvent = randomIn(30, 120);
  for (int64_t step = 0; step < totalSteps; ++step) {
    fillSignal(&signal, chunk.data(), chunk.size());
    writeAll(out, chunk.data(), chunk.size(), ringBytes, &playing, &counts);
    std::fwrite(chunk.data(), 1, chunk.size(), segments);
    segmentBytes += static_cast<int64_t>(chunk.size());
    counts.written += static_cast<int64_t>(chunk.size());
    if (step < nextEvent) continue;
    nextEvent = step + randomIn(30, 120);  // every 3 to 12 s of stream
    switch (randomIn(0, 2)) {
      case 0:
        // Where the pause falls in the stretch's audio, by the played position: the recording
        // may break there (see compare). Likewise for the dialog below.
        std::fprintf(pauses, "%zu %lld\n", lengthsWritten,
                     static_cast<long long>(out->getOutputTime() - stretchStartMs) * bytesPerSecond / 1000 -
                         static_cast<long long>(leadIn.size()));
        out->pause(1);
        for (int wait = randomIn(20, 80); wait > 0; --wait) {
          out->canWrite();
          Sleep(10);
        }
        out->pause(0);
        counts.pauses += 1;
        break;
      case 1:
        std::fprintf(pauses, "%zu %lld\n", lengthsWritten,
                     static_cast<long long>(out->getOutputTime() - stretchStartMs) * bytesPerSecond / 1000 -
                         static_cast<long long>(leadIn.size()));
        openDialog(out, &counts);
        break;
      default:
        // A seek: what is not yet played of this stretch is dropped; a new one starts.
        stretchStartMs = randomIn(0, 3600000);
        out->flush(stretchStartMs);
        std::fprintf(lengths, "%lld\n", static_cast<long long>(segmentBytes));
        ++lengthsWritten;
        segmentBytes = 0;
        playing = false;
        writeAll(out, leadIn.data(), leadIn.size(), ringBytes, &playing, &counts);
        counts.seeks += 1;
        break;
    }
  }
  std::fprintf(lengths, "%lld\n", static_cast<long long>(segmentBytes));
  std::fclose(lengths);
  std::fclose(pauses);
  std::fclose(segments);
  while (out->isPlaying()) Sleep(10);
  // A pad of silence carries the last block through the platform before the close.
  const std::vector<uint8_t> pad(bytesPerSecond / 2, 0);
  playing = false;
  writeAll(out, pad.data(), pad.size(), ringBytes, &playing, &counts);
  while (out->isPlaying()) Sleep(10);
  out->close();
  FreeLibrary(dll);
  std::printf("soak: %d s of stream written (%lld bytes), %d seeks, %d pauses, %d dialogs; "
              "%d underruns (ring found empty while playing); TrigAux %d over %d dialog reads\n",
              seconds, static_cast<long long>(counts.written), counts.seeks, counts.pauses,
              counts.dialogs, counts.underruns, counts.trigAux, counts.dialogReads);
  return 0;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> chunk(1 << 20);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
  std::fclose(f);
  return true;
}

int compare(const std::string& dir) {
  std::vector<uint8_t> recorded, written;
  if (!readFile(dir + "/recorded.raw", &recorded) || !readFile(dir + "/segments.raw", &written)) {
    std::fprintf(stderr, "missing recorded.raw or segments.raw in %s\n", dir.c_str());
    return 1;
  }
  std::vector<int64_t> lengths;
  FILE* f = std::fopen((dir + "/lengths.txt").c_str(), "r");
  long long length;
  while (f && std::fscanf(f, "%lld", &length) == 1) lengths.push_back(length);
  if (f) std::fclose(f);

  // The audio frames of the recording: silent ones (all zero) dropped.
  std::vector<uint32_t> heard;
  for (size_t i = 0; i + frameBytes <= recorded.size(); i += frameBytes) {
    uint32_t frame;
    std::memcpy(&frame, &recorded[i], frameBytes);
    if (frame != 0) heard.push_back(frame);
  }
  // Pause points: stretch index and byte offset of the played position.
  std::vector<std::pair<size_t, int64_t>> pausePoints;
  FILE* p = std::fopen((dir + "/pauses.txt").c_str(), "r");
  long long offset;
  size_t stretch;
  while (p && std::fscanf(p, "%zu %lld", &stretch, &offset) == 2) pausePoints.push_back({stretch, offset});
  if (p) std::fclose(p);

  size_t at = 0, start = 0;
  int64_t heardBytes = 0, cutBytes = 0;
  int breaks = 0, breakRepeatedFrames = 0, breakSkippedFrames = 0;
  for (size_t k = 0; k < lengths.size(); ++k) {
    const size_t frames = static_cast<size_t>(lengths[k]) / frameBytes;
    auto writtenFrame = [&](size_t i) {
      uint32_t frame;
      std::memcpy(&frame, &written[(start + i) * frameBytes], frameBytes);
      return frame;
    };
    size_t matched = 0;
    while (matched < frames && at < heard.size()) {
      if (writtenFrame(matched) == heard[at]) {
        ++matched;
        ++at;
        continue;
      }
      // A break: where the device was paused and resumed, or the settings dialog was opened
      // and closed, the platform may repeat or skip a few milliseconds of what it had taken
      // in. Accepted from a second before such a point of this stretch to a second after the
      // end of what the device held then, for up to pauseSlackFrames either way; anything
      // else ends the stretch here.
      bool nearPause = false;
      for (const auto& pp : pausePoints) {
        const int64_t after = static_cast<int64_t>(matched) - pp.second / frameBytes;
        if (pp.first == k && after > -rate && after < deviceQueueFrames + rate) nearPause = true;
      }
      size_t resumed = frames;
      for (size_t d = 1; nearPause && d <= pauseSlackFrames && resumed == frames; ++d) {
        for (int sign : {-1, 1}) {
          const int64_t j = static_cast<int64_t>(matched) + sign * static_cast<int64_t>(d);
          if (j < 0 || j + 4 > static_cast<int64_t>(frames) || at + 4 > heard.size()) continue;
          bool same = true;
          for (size_t q = 0; q < 4 && same; ++q) same = writtenFrame(static_cast<size_t>(j) + q) == heard[at + q];
          if (same) {
            resumed = static_cast<size_t>(j);
            (sign < 0 ? breakRepeatedFrames : breakSkippedFrames) += static_cast<int>(d);
            break;
          }
        }
      }
      if (resumed == frames) break;
      ++breaks;
      matched = resumed;
    }
    const bool last = k + 1 == lengths.size();
    if (last && matched != frames) {
      std::fprintf(stderr, "the last stretch was heard for %zu of its %zu frames\n", matched, frames);
      return 1;
    }
    heardBytes += static_cast<int64_t>(matched) * frameBytes;
    cutBytes += static_cast<int64_t>(frames - matched) * frameBytes;
    start += frames;
  }
  if (at != heard.size()) {
    std::fprintf(stderr, "%zu frames of the recording are no run from a stretch's start (at frame %zu)\n",
                 heard.size() - at, at);
    return 1;
  }
  std::printf("compare: %zu stretches; %lld bytes heard in order, %lld bytes cut by seeks; "
              "%d breaks at pauses and dialogs (%.1f ms repeated, %.1f ms skipped in all); "
              "recording %zu bytes\n",
              lengths.size(), static_cast<long long>(heardBytes), static_cast<long long>(cutBytes),
              breaks, breakRepeatedFrames * 1000.0 / rate, breakSkippedFrames * 1000.0 / rate,
              recorded.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "play") == 0) return play(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2]);
  std::fprintf(stderr, "usage: devsink_soak play DLL SECONDS DIR\n       devsink_soak compare DIR\n");
  return 2;
}
