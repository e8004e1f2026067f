// devsink through its OutputModule record in any order the player's contract allows, on the
// stand-in's virtual device (blocks done at once or on command) with waveOut calls and the
// ring's allocation failing on request. After every call: the room and the device's queue
// agree with what was written and played; after a drain or a flush: the device played
// exactly the bytes written since the last flush (all of them where nothing was flushed or
// dropped), in order, and the written position is where flush put it.
#include <windows.h>
#include <mmsystem.h>
#include <winsim_test.h>
#include <winsim_wave.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "plivox_out.h"

extern "C" OutputModule* plivoxGetOutModule(void);

namespace {

OutputModule* out;
bool tracing;  // PLIVOX_FUZZ_TRACE set: each call is printed, to read a reproducer by

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  if (!tracing) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

struct Format {
  int32_t rate, channels, bits;
};
constexpr Format formats[] = {{44100, 2, 16}, {8000, 1, 8}, {22050, 2, 8}, {48000, 1, 16},
                              {11025, 2, 16}};

// Byte i of the stream: does not repeat with any ring's period.
char streamByte(int64_t i) { return (char)((i * 7 + i / 251) & 0xFF); }

size_t playedTotal() { return winsimWavePlayed(nullptr, 0); }

// What one device open has seen since it was opened or last flushed.
struct Segment {
  int64_t streamStart = 0;  // stream index of its first byte
  int64_t written = 0;      // bytes written into it
  size_t playedStart = 0;   // the device's played count when it began
  int boxesAtStart = 0;     // message boxes shown before its device was opened (the plug-in
                            // shows a refusal once per device, not once per segment)
  // False once bytes of another segment may be mixed in: a flush whose reset failed leaves
  // the blocks at the device counted, and they finish later.
  bool ownBytesOnly = true;
};

struct Run {
  bool open = false;
  bool onCommand = false;
  int32_t bufferSize = 0;
  int32_t paused = 0;
  int64_t nextByte = 0;
  Segment segment;
};

// Whether the segment's bytes can be checked one for one: its own bytes only, and none
// dropped (a stream that the plug-in ends, for a device that refuses for good or a failed
// restart, shows one message and drops what was not sent).
bool exact(const Run& run) {
  return run.segment.ownBytesOnly && winsimMessageBoxCount() == run.segment.boxesAtStart;
}

// Played bytes of the segment: in order, the stream bytes written into it from its start,
// and all of them when `whole`.
void checkPlayed(const Run& run, bool whole) {
  if (!exact(run)) return;
  const size_t total = playedTotal();
  FUZZ_CHECK(total >= run.segment.playedStart, "played count went back");
  const size_t played = total - run.segment.playedStart;
  FUZZ_CHECK((int64_t)played <= run.segment.written, "played %zu bytes of %lld written", played,
             (long long)run.segment.written);
  if (whole)
    FUZZ_CHECK((int64_t)played == run.segment.written, "played %zu bytes of %lld written", played,
               (long long)run.segment.written);
  std::vector<char> bytes(total);
  winsimWavePlayed(bytes.data(), total);
  for (size_t i = 0; i < played; ++i)
    FUZZ_CHECK(bytes[run.segment.playedStart + i] == streamByte(run.segment.streamStart + (int64_t)i),
               "played byte %zu of the segment is not the one written", i);
}

// The room that canWrite reports against what the device played and holds.
void checkRoom(const Run& run) {
  const int32_t room = out->canWrite();
  const int64_t held = run.bufferSize - (int64_t)room;
  const size_t played = playedTotal() - run.segment.playedStart;
  FUZZ_CHECK(room >= 0 && room <= run.bufferSize, "canWrite %d with a ring of %d", room,
             run.bufferSize);
  FUZZ_CHECK((int64_t)winsimWaveQueuedBytes() <= held,
             "the device holds %u bytes, %lld held", (unsigned)winsimWaveQueuedBytes(),
             (long long)held);
  if (!exact(run)) return;
  FUZZ_CHECK(held <= run.segment.written && held >= run.segment.written - (int64_t)played,
             "%lld bytes held with %lld written and %zu played", (long long)held,
             (long long)run.segment.written, played);
}

void startSegment(Run& run, bool atOpen) {
  run.segment.streamStart = run.nextByte;
  run.segment.written = 0;
  run.segment.playedStart = playedTotal();
  if (atOpen) run.segment.boxesAtStart = winsimMessageBoxCount();
  run.segment.ownBytesOnly = winsimWaveQueued() == 0;
}

// Plays out what is written: isPlaying until 0, finishing blocks where they wait for a
// command. A bounded wait: playback that never ends is a finding.
void drain(Run& run) {
  if (run.paused) {
    trace("pause(0) = %d", out->pause(0));
    run.paused = 0;
  }
  trace("drain");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out->isPlaying()) {
    if (run.onCommand) winsimWaveComplete(32);
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
               "playback never ends: %d bytes held, %d blocks at the device%s",
               run.bufferSize - out->canWrite(), winsimWaveQueued(),
               winsimWavePaused() ? ", which is paused" : "");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  checkPlayed(run, true);
}

void openDevice(Run& run, FuzzedDataProvider& in) {
  const Format f = formats[in.ConsumeIntegralInRange<size_t>(0, sizeof formats / sizeof *formats - 1)];
  const int boxes = winsimMessageBoxCount();
  const int32_t latency = out->open(f.rate, f.channels, f.bits);
  trace("open(%d, %d, %d) = %d", f.rate, f.channels, f.bits, latency);
  if (latency < 0) {
    FUZZ_CHECK(winsimMessageBoxCount() > boxes, "open failed without a message");
    FUZZ_CHECK(out->pause(1) == 0, "pause after a failed open");
    return;
  }
  run.open = true;
  run.paused = 0;
  run.bufferSize = out->canWrite();
  FUZZ_CHECK(run.bufferSize >= 4096 && run.bufferSize % 1024 == 0, "ring of %d bytes",
             run.bufferSize);
  startSegment(run, true);
}

void write(Run& run, FuzzedDataProvider& in) {
  int32_t n = in.ConsumeIntegralInRange(0, 8192);
  const int32_t room = out->canWrite();
  if (n > room) n = room;
  trace("write %d (room %d)", n, room);
  if (n == 0) {
    out->write(nullptr, 0);  // the end-of-data signal
    return;
  }
  std::vector<char> bytes((size_t)n);
  for (int32_t i = 0; i < n; ++i) bytes[(size_t)i] = streamByte(run.nextByte + i);
  FUZZ_CHECK(out->write(bytes.data(), n) == 0, "write result");
  run.nextByte += n;
  run.segment.written += n;
}

void flush(Run& run, FuzzedDataProvider& in) {
  const int32_t timeMs = in.ConsumeIntegralInRange(0, 3600000);
  trace("flush(%d)", timeMs);
  out->flush(timeMs);
  checkPlayed(run, false);
  startSegment(run, false);
  // Blocks that the device still held at the reset stay counted until they are reclaimed;
  // their bytes are not this segment's. The drain at the end shows that they do go.
  if (out->canWrite() != run.bufferSize) run.segment.ownBytesOnly = false;
  FUZZ_CHECK(out->getWrittenTime() == timeMs, "written time %d after a flush to %d",
             out->getWrittenTime(), timeMs);
}

void close(Run& run) {
  trace("close");
  checkPlayed(run, false);
  out->close();
  run.open = false;
  FUZZ_CHECK(out->pause(1) == 0, "pause after close");
}

void injectFault(FuzzedDataProvider& in) {
  static const WinsimWaveCall calls[] = {WINSIM_WAVE_PREPARE, WINSIM_WAVE_WRITE,
                                         WINSIM_WAVE_UNPREPARE, WINSIM_WAVE_RESET,
                                         WINSIM_WAVE_PAUSE, WINSIM_WAVE_RESTART,
                                         WINSIM_WAVE_SET_VOLUME, WINSIM_WAVE_CLOSE,
                                         WINSIM_WAVE_OPEN};
  static const MMRESULT codes[] = {MMSYSERR_ERROR, MMSYSERR_NOMEM, MMSYSERR_INVALHANDLE,
                                   MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER};
  const int which = in.ConsumeIntegralInRange(0, (int)(sizeof calls / sizeof *calls));
  const int count = in.ConsumeIntegralInRange(1, 3);
  if (which == (int)(sizeof calls / sizeof *calls)) {
    trace("fail GlobalAlloc x%d", count);
    winsimFailGlobalAlloc(count);
    return;
  }
  const MMRESULT code = codes[in.ConsumeIntegralInRange<size_t>(0, sizeof codes / sizeof *codes - 1)];
  trace("fail wave call %d x%d with %u", (int)calls[which], count, (unsigned)code);
  winsimWaveFail(calls[which], count, code);
}

void clearFaults() {
  for (WinsimWaveCall call : {WINSIM_WAVE_PREPARE, WINSIM_WAVE_WRITE, WINSIM_WAVE_UNPREPARE,
                              WINSIM_WAVE_RESET, WINSIM_WAVE_PAUSE, WINSIM_WAVE_RESTART,
                              WINSIM_WAVE_SET_VOLUME, WINSIM_WAVE_CLOSE, WINSIM_WAVE_OPEN})
    winsimWaveFail(call, 0, MMSYSERR_NOERROR);
  winsimFailGlobalAlloc(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Stored settings of a small ring (100 ms) and small blocks, so that a short input wraps the
  // ring and fills the device's queue; in the INI file of this process's own folder.
  const std::string program = fuzz::scratchFolder() + "/player.exe";
  winsimSetProgramPath(program.c_str());
  const std::string ini = fuzz::scratchFolder() + "/player.ini";
  struct {
    uint32_t size;
    int8_t priority;
    uint8_t flags;
    int8_t maxBlocks;
    uint8_t reserved;
    int32_t bufferMs, maxBlockSize, minBlockSize, device;
  } stored = {24, 0, 1, 4, 0, 100, 8192, 2048, -1};
  static_assert(sizeof stored == 24, "the stored record");
  WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", &stored, sizeof stored, ini.c_str());
  tracing = getenv("PLIVOX_FUZZ_TRACE") != nullptr;
  winsimSetVirtualClock(TRUE);  // the busy device's retries and close's polls take no time
  winsimRecordMessageBoxes(TRUE, IDOK);
  out = plivoxGetOutModule();
  out->mainWindow = reinterpret_cast<HWND>(0x1234);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Run run;
  winsimWaveReset();
  winsimClearMessageBoxes();
  run.onCommand = in.ConsumeBool();
  trace("blocks done %s", run.onCommand ? "on command" : "at once");
  winsimWaveSetCompletion(run.onCommand ? WINSIM_COMPLETE_ON_COMMAND : WINSIM_COMPLETE_AT_ONCE);

  for (int step = 0; step < 300 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange(0, 13);
    if (!run.open) {
      // Closed: only open, the volume and the faults are the player's to call.
      if (op == 0 || op > 9) openDevice(run, in);
      else if (op == 1) out->setVolume(in.ConsumeIntegralInRange(-700, 300));
      else if (op == 2) injectFault(in);
      else if (op == 3) FUZZ_CHECK(out->pause(in.ConsumeIntegral<int8_t>()) == 0, "pause while closed");
      continue;
    }
    switch (op) {
      case 0: case 1: case 2: case 3: write(run, in); break;
      case 4: checkRoom(run); break;
      case 5: {
        const int32_t playing = out->isPlaying();
        trace("isPlaying = %d", playing);
        if (!playing) checkPlayed(run, true);
        break;
      }
      case 6: {
        const int32_t state = in.ConsumeIntegralInRange(0, 2);
        trace("pause(%d)", state);
        FUZZ_CHECK(out->pause(state) == run.paused, "pause returned another previous state");
        run.paused = state;
        break;
      }
      case 7: flush(run, in); break;
      case 8: {
        const int32_t written = out->getWrittenTime();
        const int32_t played = out->getOutputTime();
        FUZZ_CHECK(played >= 0 && written >= 0, "negative position");
        FUZZ_CHECK(played <= written, "played position %d ms ahead of the written %d ms", played,
                   written);
        winsimAdvanceClock(in.ConsumeIntegralInRange(0, 2000));
        break;
      }
      case 9:
        if (in.ConsumeBool()) out->setVolume(in.ConsumeIntegralInRange(-700, 300));
        else out->setPan(in.ConsumeIntegralInRange(-700, 300));
        break;
      case 10:
        if (run.onCommand) trace("completed %d", winsimWaveComplete(in.ConsumeIntegralInRange(1, 8)));
        break;
      case 11: injectFault(in); break;
      case 12: drain(run); break;
      default: close(run); break;
    }
    if (run.open) checkRoom(run);
  }
  clearFaults();
  if (run.open) {
    drain(run);
    close(run);
  }
  winsimWaveReset();
  return 0;
}
