// The thread of one open wave device: delivers its WOM_* callbacks in order and finishes
// queued blocks at the format's pace or at once, depending on the completion mode. Runs on
// the device's own thread; every field it touches is guarded by waveState.mutex, which is
// released around each callback and around each ALSA write.
#include <algorithm>
#include <chrono>

#include "waveout_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// One step of real-time play: short, so that pause and reset take effect within it.
constexpr DWORD chunkMs = 10;
// A pacing clock more than this far behind (idle, paused, or a slow callback) starts afresh
// instead of rushing to catch up.
constexpr auto lateSlack = std::chrono::milliseconds(50);

size_t chunkBytes(const WAVEFORMATEX& format) {
  const size_t frames = std::max<size_t>(1, format.nSamplesPerSec * chunkMs / 1000);
  return frames * format.nBlockAlign;
}

Clock::duration playTime(const WAVEFORMATEX& format, size_t bytes) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds((long long)(bytes * 1000000000ull / format.nAvgBytesPerSec)));
}

void keepPlayed(const WAVEHDR* header) {
  waveState.playedTotal += header->dwBufferLength;
  const size_t room = playedKeepLimit - std::min(playedKeepLimit, waveState.played.size());
  const size_t kept = std::min<size_t>(room, header->dwBufferLength);
  waveState.played.insert(waveState.played.end(), header->lpData, header->lpData + kept);
}

}  // namespace

void wavePost(WaveDevice* device, UINT message, WAVEHDR* header) {
  device->messages.push_back({message, header});
  ++device->posted;
  device->wake.notify_one();
}

void waveFinishFront(WaveDevice* device) {
  WAVEHDR* header = device->queue.front();
  device->queue.pop_front();
  device->frontPlayed = 0;
  ++device->generation;
  if (device->recorder)
    wavRecorderAppend(device->recorder, header->lpData, header->dwBufferLength, device->volume);
  if (waveState.completion != WINSIM_COMPLETE_REAL_TIME) keepPlayed(header);
  waveChangeFlags(header, WHDR_DONE, WHDR_INQUEUE);
  wavePost(device, WOM_DONE, header);
  waveState.changed.notify_all();
}

void waveWaitDelivered(WaveDevice* device, std::unique_lock<std::mutex>& lock) {
  if (std::this_thread::get_id() == device->thread.get_id()) return;
  const unsigned long long target = device->posted;
  ++device->waiters;
  waveState.changed.wait(lock, [&] { return device->delivered >= target; });
  --device->waiters;
  waveState.changed.notify_all();
}

void waveRunDevice(WaveDevice* device) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  Clock::time_point deadline = Clock::now();
  for (;;) {
    if (!device->messages.empty()) {
      const WaveMessage message = device->messages.front();
      device->messages.pop_front();
      lock.unlock();
      if (device->callback)
        device->callback((HWAVEOUT)device, message.message, device->instance,
                         (DWORD_PTR)message.header, 0);
      lock.lock();
      ++device->delivered;
      waveState.changed.notify_all();
      if (message.message == WOM_CLOSE) return;
      continue;
    }
    const WinsimCompletion mode = waveState.completion;
    if (device->paused || device->queue.empty() || mode == WINSIM_COMPLETE_ON_COMMAND) {
      device->wake.wait(lock);
      continue;
    }
    if (mode == WINSIM_COMPLETE_AT_ONCE) {
      waveFinishFront(device);
      continue;
    }

    // Real time: hand on the next chunk of the front block, then wait for its play time.
    const WAVEHDR* header = device->queue.front();
    const size_t count =
        std::min(chunkBytes(device->format), header->dwBufferLength - device->frontPlayed);
    const unsigned generation = device->generation;
    if (count > 0) {
      const Clock::time_point now = Clock::now();
      if (deadline < now - lateSlack) deadline = now;
      deadline += playTime(device->format, count);
      if (device->alsa) {
        // The application may free the block once a reset returns: play a copy.
        const BYTE* from = (const BYTE*)header->lpData + device->frontPlayed;
        device->chunk.assign(from, from + count);
        const DWORD volume = device->volume;
        lock.unlock();
        alsaOutputPlay(device->alsa, device->chunk.data(), count, volume);
        lock.lock();
      } else {
        device->wake.wait_until(lock, deadline, [&] { return device->generation != generation; });
      }
    }
    if (device->generation != generation) {
      // Reset (or a test's command) took the block away while it played.
      if (device->alsa && device->queue.empty()) alsaOutputDiscard(device->alsa);
      continue;
    }
    device->frontPlayed += count;
    if (device->frontPlayed >= header->dwBufferLength) waveFinishFront(device);
  }
}
