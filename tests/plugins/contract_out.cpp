// A contract-checking output plug-in for the host's tests. It plays into nothing: a buffer
// of `capacityBytes` counts as held until canWrite or isPlaying "play" `playBytesPerPoll` of
// it. Every call is logged, every breach of the calling contract is logged as a violation,
// and the written bytes are appended to the file that PLIVOX_CONTRACT_PCM names.
// PLIVOX_CONTRACT_REFUSE_OPEN=1 makes open fail (-1), as a device that cannot be opened.
// PLIVOX_CONTRACT_STOP_AFTER=N makes the N-th write raise Ctrl-C in the process (native);
// the platform delivers it on a thread of its own, a little later, so from then on the
// buffer reports no room (and plays nothing) until the host's flush, for at most
// `stuckPollLimit` polls, after which the test sees the extra writes instead of hanging.
// Called on the host's thread only; no lock.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "contract_log.h"
#include "plivox_out.h"

namespace {

const int32_t capacityBytes = 16384;
const int32_t playBytesPerPoll = 4096;
const int32_t stuckPollLimit = 3000;

struct ContractState {
  bool initialised = false;
  bool open = false;
  int32_t bytesPerSecond = 0;
  int32_t held = 0;
  int64_t written = 0;       // bytes since the last flush or open, plus the flush position
  int64_t played = 0;
  int32_t lastRoom = -1;     // canWrite's answer since the last write; -1 none
  bool drainedSinceWrite = true;  // isPlaying has returned 0 since the last write
  long writes = 0;
  int32_t stuckPolls = -1;   // >= 0: stuck since the Ctrl-C, polls so far
} state;

extern OutputModule module;

void checkHandles(const char* call) {
  if (!module.mainWindow || !module.libraryInstance)
    logViolation("%s before the handles were filled", call);
}

bool stuck() { return state.stuckPolls >= 0 && ++state.stuckPolls < stuckPollLimit; }

void playSome() {
  if (stuck()) return;
  int32_t n = state.held < playBytesPerPoll ? state.held : playBytesPerPoll;
  state.held -= n;
  state.played += n;
}

int32_t toMs(int64_t bytes) {
  return state.bytesPerSecond ? (int32_t)(bytes * 1000 / state.bytesPerSecond) : 0;
}

void config(HWND parent) {
  checkHandles("config");
  logCall("out.config %s", parent == module.mainWindow ? "main" : "other");
}
void about(HWND parent) { logCall("out.about %s", parent == module.mainWindow ? "main" : "other"); }
void init(void) {
  state.initialised = true;
  logCall("out.init");
}
void quit(void) {
  if (state.open) logViolation("quit with the device open");
  logCall("out.quit");
}

int32_t open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
  checkHandles("open");
  if (!state.initialised) logViolation("open before init");
  if (state.open) logViolation("open while open");
  logCall("out.open %d %d %d", sampleRate, channels, bitsPerSample);
  if (environmentInteger("PLIVOX_CONTRACT_REFUSE_OPEN", 0)) return -1;
  state.open = true;
  state.bytesPerSecond = sampleRate * channels * (bitsPerSample / 8);
  state.held = 0;
  state.written = state.played = 0;
  state.lastRoom = -1;
  state.drainedSinceWrite = true;
  return 250;
}

void close(void) {
  checkHandles("close");
  if (!state.open) logViolation("close without open");
  if (!state.drainedSinceWrite) logViolation("close before isPlaying returned 0");
  logCall("out.close");
  state.open = false;
}

int32_t write(char* data, int32_t length) {
  logCall("out.write %d", length);
  if (!state.open) logViolation("write without open");
  if (length > PLIVOX_MAX_WRITE_BYTES) logViolation("write of %d bytes", length);
  if (state.lastRoom < 0) logViolation("write without canWrite before it");
  else if (length > state.lastRoom) logViolation("write of %d bytes, room %d", length, state.lastRoom);
  state.lastRoom = -1;
  if (data && length > 0) {
    state.held += length;
    state.written += length;
    state.drainedSinceWrite = false;
    const char* path = getenv("PLIVOX_CONTRACT_PCM");
    if (path && *path) {
      FILE* file = fopen(path, "ab");
      if (file) {
        fwrite(data, 1, (size_t)length, file);
        fclose(file);
      }
    }
  }
  if (++state.writes == environmentInteger("PLIVOX_CONTRACT_STOP_AFTER", 0)) {
#ifndef _WIN32
    state.stuckPolls = 0;
    raise(SIGINT);
#endif
  }
  return 0;
}

int32_t canWrite(void) {
  if (!state.open) logViolation("canWrite without open");
  bool full = stuck();
  playSome();
  state.lastRoom = full ? 0 : capacityBytes - state.held;
  logCall("out.canWrite %d", state.lastRoom);
  return state.lastRoom;
}

int32_t isPlaying(void) {
  playSome();
  int32_t playing = state.held > 0 ? 1 : 0;
  if (!playing) state.drainedSinceWrite = true;
  logCall("out.isPlaying %d", playing);
  return playing;
}

int32_t pause(int32_t paused) {
  logCall("out.pause %d", paused);
  return 0;
}
void setVolume(int32_t volume) { logCall("out.setVolume %d", volume); }
void setPan(int32_t pan) { logCall("out.setPan %d", pan); }

void flush(int32_t timeMs) {
  logCall("out.flush %d", timeMs);
  if (!state.open) logViolation("flush without open");
  state.held = 0;
  state.stuckPolls = -1;
  state.written = state.played = (int64_t)timeMs * state.bytesPerSecond / 1000;
  state.drainedSinceWrite = false;  // the host must still see isPlaying return 0
}

// Positions are polled often; they are not logged, only checked.
int32_t getOutputTime(void) {
  if (!state.open) logViolation("getOutputTime without open");
  return toMs(state.played);
}
int32_t getWrittenTime(void) {
  if (!state.open) logViolation("getWrittenTime without open");
  return toMs(state.written);
}

OutputModule module = {PLIVOX_OUT_VERSION, "contract_out", 0, nullptr, nullptr, config, about,
                       init, quit, open, close, write, canWrite, isPlaying, pause,
                       setVolume, setPan, flush, getOutputTime, getWrittenTime};

}  // namespace

extern "C" CONTRACT_EXPORT OutputModule* plivoxGetOutModule(void) { return &module; }
