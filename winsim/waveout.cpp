// The waveOut calls of the stand-in: devices and their capabilities, open and close, header
// flags, the queue, reset, pause, volume. Runs on the callers' threads (and on a device's
// thread when its callback calls back in); everything is guarded by waveState.mutex.
// Header flags move as on the real platform: prepare sets WHDR_PREPARED and clears
// WHDR_DONE; write sets WHDR_INQUEUE and clears WHDR_DONE; done clears WHDR_INQUEUE and sets
// WHDR_DONE before WOM_DONE; unprepare clears WHDR_PREPARED.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel_objects.h"
#include "waveout_state.h"

WaveState waveState;

void waveLogCall(WinsimWaveCall call, UINT deviceId, DWORD bytes, const void* data,
                 MMRESULT result) {
  waveState.log.push_back({call, deviceId, bytes, data, result});
}

MMRESULT waveTakeFailure(WinsimWaveCall call) {
  WaveFailure& failure = waveState.failures[call];
  if (failure.count <= 0) return MMSYSERR_NOERROR;
  if (failure.skip > 0) {
    --failure.skip;
    return MMSYSERR_NOERROR;
  }
  --failure.count;
  return failure.code;
}

WaveDevice* waveFindOpen(HWAVEOUT handle) {
  for (WaveDevice* device : waveState.open)
    if ((HWAVEOUT)device == handle) return device;
  return nullptr;
}

int winsim::liveWaveDeviceCount() {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  return static_cast<int>(waveState.open.size());
}

WaveDevice* waveCurrentDevice() {
  return waveState.open.empty() ? nullptr : waveState.open.back();
}

namespace {

constexpr UINT unknownDevice = WAVE_MAPPER;
// 8, 16 and 24 bits, one or two channels, at any rate up to 384 kHz.
constexpr DWORD maxSampleRate = 384000;

std::string deviceName(UINT id) {
  auto named = waveState.names.find(id);
  if (named != waveState.names.end()) return named->second;
  if (id == 0) return "Stand-in speakers";
  if (id == recorderDeviceId) return "Stand-in recorder";
  return "Stand-in speakers " + std::to_string(id);
}

// The capture file named by the test, else by PLIVOX_CAPTURE; empty when none.
std::string captureFile() {
  if (waveState.captureFileSet) return waveState.captureFile;
  const char* path = getenv("PLIVOX_CAPTURE");
  return path ? path : "";
}

bool validFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (format.nChannels < 1 || format.nChannels > 2) return false;
  if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24)
    return false;
  if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > maxSampleRate) return false;
  return format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 &&
         format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// The calls on an open handle share their prologue: the failure a test asked for, then the
// handle. Returns the device, or null with *result set.
WaveDevice* enterCall(WinsimWaveCall call, HWAVEOUT handle, MMRESULT* result) {
  WaveDevice* device = waveFindOpen(handle);
  *result = waveTakeFailure(call);
  if (*result != MMSYSERR_NOERROR) return nullptr;
  if (!device) *result = MMSYSERR_INVALHANDLE;
  return device;
}

UINT loggedId(HWAVEOUT handle) {
  WaveDevice* device = waveFindOpen(handle);
  return device ? device->requestedId : unknownDevice;
}

MMRESULT finishCall(WinsimWaveCall call, HWAVEOUT handle, const WAVEHDR* header,
                    MMRESULT result) {
  waveLogCall(call, loggedId(handle), header ? header->dwBufferLength : 0,
              header ? header->lpData : nullptr, result);
  return result;
}

MMRESULT headerCall(WinsimWaveCall call, HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(call, handle, &result);
  if (!device) return finishCall(call, handle, header, result);
  if (!header || size < sizeof(WAVEHDR)) return finishCall(call, handle, header, MMSYSERR_INVALPARAM);
  const DWORD flags = waveHeaderFlags(header);

  switch (call) {
    case WINSIM_WAVE_PREPARE:
      // Preparing a prepared header (even a queued one) changes nothing, as on Windows.
      if (!(flags & WHDR_PREPARED)) waveChangeFlags(header, WHDR_PREPARED, WHDR_DONE);
      break;
    case WINSIM_WAVE_UNPREPARE:
      if (flags & WHDR_INQUEUE) result = WAVERR_STILLPLAYING;
      else waveChangeFlags(header, 0, WHDR_PREPARED);
      break;
    default:  // write
      if (!(flags & WHDR_PREPARED)) {
        result = WAVERR_UNPREPARED;
      } else if (flags & WHDR_INQUEUE) {
        result = WAVERR_STILLPLAYING;
      } else {
        waveChangeFlags(header, WHDR_INQUEUE, WHDR_DONE);
        header->lpNext = nullptr;
        device->queue.push_back(header);
        device->wake.notify_one();
        waveState.changed.notify_all();
      }
      break;
  }
  return finishCall(call, handle, header, result);
}

MMRESULT pauseCall(WinsimWaveCall call, HWAVEOUT handle, bool paused) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(call, handle, &result);
  if (device) {
    device->paused = paused;
    device->wake.notify_one();
  }
  return finishCall(call, handle, nullptr, result);
}

}  // namespace

UINT WINAPI waveOutGetNumDevs(void) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  return waveState.deviceCount;
}

MMRESULT WINAPI waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  // As on Windows, an open handle stands for its device.
  UINT id = (UINT)deviceId;
  if (WaveDevice* device = waveFindOpen((HWAVEOUT)deviceId)) id = device->deviceId;
  MMRESULT result = waveTakeFailure(WINSIM_WAVE_GET_CAPS);
  if (result == MMSYSERR_NOERROR) {
    auto failure = waveState.capsFailures.find(id);
    if (!caps) result = MMSYSERR_INVALPARAM;
    else if (id == WAVE_MAPPER && waveState.deviceCount == 0) result = MMSYSERR_NODRIVER;
    else if (id != WAVE_MAPPER && id >= waveState.deviceCount) result = MMSYSERR_BADDEVICEID;
    else if (failure != waveState.capsFailures.end()) result = failure->second;
  }
  if (result == MMSYSERR_NOERROR) {
    WAVEOUTCAPSA full = {};
    full.wMid = 1;  // the platform's own maker id
    full.wPid = id == WAVE_MAPPER ? 2 : 100 + (WORD)id;
    full.vDriverVersion = 0x0100;
    const std::string name = id == WAVE_MAPPER ? "Stand-in wave mapper" : deviceName(id);
    strncpy(full.szPname, name.c_str(), MAXPNAMELEN - 1);
    full.dwFormats = 0x000FFFFF;  // every WAVE_FORMAT_ bit from 1M08 to 96S16
    full.wChannels = 2;
    full.dwSupport = waveState.support;
    memcpy(caps, &full, std::min<size_t>(size, sizeof full));
  }
  waveLogCall(WINSIM_WAVE_GET_CAPS, (UINT)deviceId, 0, nullptr, result);
  return result;
}

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format,
                            DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  auto finish = [&](MMRESULT result) {
    waveLogCall(WINSIM_WAVE_OPEN, deviceId, 0, nullptr, result);
    return result;
  };
  MMRESULT result = waveTakeFailure(WINSIM_WAVE_OPEN);
  if (result != MMSYSERR_NOERROR) return finish(result);
  const bool query = flags & WAVE_FORMAT_QUERY;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  const DWORD known = CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED |
                      WAVE_FORMAT_DIRECT;
  if (!format || (!handle && !query)) return finish(MMSYSERR_INVALPARAM);
  if (flags & ~known) return finish(MMSYSERR_INVALFLAG);
  // Window, thread and event callbacks exist on Windows; the stand-in offers functions only.
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return finish(MMSYSERR_NOTSUPPORTED);

  const std::string capture = captureFile();
  UINT opened = deviceId;
  if (deviceId == WAVE_MAPPER) {
    if (waveState.deviceCount == 0) return finish(MMSYSERR_NODRIVER);
    opened = !capture.empty() && waveState.deviceCount > recorderDeviceId ? recorderDeviceId : 0;
  } else if (deviceId >= waveState.deviceCount) {
    return finish(MMSYSERR_BADDEVICEID);
  }
  if (!validFormat(*format)) return finish(WAVERR_BADFORMAT);
  if (query) return finish(MMSYSERR_NOERROR);

  // The recorder writes one file: it takes one stream at a time.
  const bool recorder = opened == recorderDeviceId;
  if (recorder && std::any_of(waveState.open.begin(), waveState.open.end(),
                              [](WaveDevice* d) { return d->deviceId == recorderDeviceId; }))
    return finish(MMSYSERR_ALLOCATED);
  WavRecorder* wav = nullptr;
  if (recorder && !capture.empty()) {
    wav = wavRecorderOpen(capture.c_str(), *format);
    if (!wav) return finish(MMSYSERR_ERROR);
  }
  AlsaOutput* alsa = nullptr;
  if (!recorder && waveState.completion == WINSIM_COMPLETE_REAL_TIME) {
    // Connecting to the sound server can take a while: not under the lock.
    lock.unlock();
    alsa = alsaOutputOpen(*format);
    lock.lock();
  }

  WaveDevice* device = new WaveDevice;
  device->requestedId = deviceId;
  device->deviceId = opened;
  device->format = *format;
  device->format.cbSize = 0;
  device->callback = kind == CALLBACK_FUNCTION ? (LPWAVECALLBACK)callback : nullptr;
  device->instance = instance;
  device->alsa = alsa;
  device->recorder = wav;
  waveState.open.push_back(device);
  *handle = (HWAVEOUT)device;
  wavePost(device, WOM_OPEN, nullptr);
  device->thread = std::thread(waveRunDevice, device);
  waveState.changed.notify_all();
  // Like Windows, waveOutOpen returns after WOM_OPEN has been delivered.
  waveWaitDelivered(device, lock);
  return finish(MMSYSERR_NOERROR);
}

MMRESULT WINAPI waveOutClose(HWAVEOUT handle) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(WINSIM_WAVE_CLOSE, handle, &result);
  if (!device) return finishCall(WINSIM_WAVE_CLOSE, handle, nullptr, result);
  // The device thread cannot wait for its own end.
  if (std::this_thread::get_id() == device->thread.get_id())
    return finishCall(WINSIM_WAVE_CLOSE, handle, nullptr, MMSYSERR_HANDLEBUSY);
  if (!device->queue.empty())
    return finishCall(WINSIM_WAVE_CLOSE, handle, nullptr, WAVERR_STILLPLAYING);

  finishCall(WINSIM_WAVE_CLOSE, handle, nullptr, MMSYSERR_NOERROR);
  waveState.open.erase(std::find(waveState.open.begin(), waveState.open.end(), device));
  wavePost(device, WOM_CLOSE, nullptr);
  waveState.changed.notify_all();
  lock.unlock();
  device->thread.join();
  lock.lock();
  // Callers still waiting for this device's deliveries have been released; let them go.
  waveState.changed.wait(lock, [&] { return device->waiters == 0; });
  if (device->recorder) wavRecorderClose(device->recorder);
  lock.unlock();
  if (device->alsa) alsaOutputClose(device->alsa);
  delete device;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return headerCall(WINSIM_WAVE_PREPARE, handle, header, size);
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return headerCall(WINSIM_WAVE_UNPREPARE, handle, header, size);
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return headerCall(WINSIM_WAVE_WRITE, handle, header, size);
}

MMRESULT WINAPI waveOutReset(HWAVEOUT handle) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(WINSIM_WAVE_RESET, handle, &result);
  if (device) {
    // Every queued block is done, in order, and the device is no longer paused (as winmm
    // does: a block written after a reset plays without a restart).
    device->paused = false;
    while (!device->queue.empty()) {
      WAVEHDR* header = device->queue.front();
      device->queue.pop_front();
      waveChangeFlags(header, WHDR_DONE, WHDR_INQUEUE);
      wavePost(device, WOM_DONE, header);
    }
    device->frontPlayed = 0;
    ++device->generation;
    device->wake.notify_one();
    waveState.changed.notify_all();
    // Returns after the callbacks, as on Windows, so the caller may unprepare at once and
    // count its completions.
    waveWaitDelivered(device, lock);
  }
  return finishCall(WINSIM_WAVE_RESET, handle, nullptr, result);
}

MMRESULT WINAPI waveOutPause(HWAVEOUT handle) {
  return pauseCall(WINSIM_WAVE_PAUSE, handle, true);
}

MMRESULT WINAPI waveOutRestart(HWAVEOUT handle) {
  return pauseCall(WINSIM_WAVE_RESTART, handle, false);
}

MMRESULT WINAPI waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(WINSIM_WAVE_SET_VOLUME, handle, &result);
  if (device) device->volume = volume;
  waveLogCall(WINSIM_WAVE_SET_VOLUME, loggedId(handle), volume, nullptr, result);
  return result;
}

MMRESULT WINAPI waveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
  std::lock_guard<std::mutex> guard(waveState.mutex);
  MMRESULT result;
  WaveDevice* device = enterCall(WINSIM_WAVE_GET_VOLUME, handle, &result);
  if (device && !volume) result = MMSYSERR_INVALPARAM;
  else if (device) *volume = device->volume;
  return finishCall(WINSIM_WAVE_GET_VOLUME, handle, nullptr, result);
}
