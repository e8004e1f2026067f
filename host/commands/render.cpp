// `plivox render IN OUT`: the play path without the device. Each block is read, handed to the
// DSP and written exactly as play hands it to the output plug-in (same block size, same DSP
// calls, the same order), at full speed, into an output that appears only when it is complete.
//
// How it runs: three threads around bounded queues (block_queue.h).
//   reader thread: reads and converts blocks of --block-frames frames, a batch at a time;
//   this thread:   loads the DSP, runs init, processSamples on every block in order, quit;
//   writer thread: encodes and writes the levelled batches.
// The DSP sees the same sequence of calls as the one-thread form, so the output is the same
// bytes. An error on any thread, or a stop (Ctrl-C, SIGTERM, SIGHUP), cancels the queues;
// the output is then removed. With --ceiling the writer thread runs the levelled batches
// through the limiter stage (ceiling_stage.h) and writes its held tail at the end; with
// --target the writer thread keeps the first pass's batches in the spool (loudness_target.h),
// and once it has them all this thread feeds it the second pass. The leveller runs from a
// private folder (leveller_state), so that a render starts from its built-in state, or from
// --state, and leaves nothing in the plug-in's folder; the learnt gains are kept only after
// the output is in place.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "audio_source.h"
#include "audio_writer.h"
#include "block_queue.h"
#include "ceiling_stage.h"
#include "commands.h"
#include "host_window.h"
#include "leveller_state.h"
#include "output_target.h"
#include "progress.h"
#include "stop_request.h"

#ifdef PLIVOX_LOUDNESS
#include "loudness_target.h"
#else
struct LoudnessTarget;  // --target is not built here
#endif

namespace {

// A batch holds about 64k frames (64 blocks of the default 1024, 256 kB of CD audio): few
// enough hand-overs that the threads rarely sleep and wake, little enough memory in flight.
const int32_t batchFrames = 65536;
const int batchCount = 6;  // in flight: 2 reading ahead, 2 levelling, 2 writing
const int stopPollMs = 50;          // how soon this thread notices a stop
const int readerGraceMs = 300;      // a reader stuck in a pipe is left behind after this

struct Pipeline {
  BlockQueue freeBatches, readBatches, levelledBatches;
  std::mutex errorLock;
  std::string error;  // the first failure, under errorLock
  std::atomic<bool> readerDone{false};
  std::atomic<int64_t> framesWritten{0};
  int64_t framesMeasured = 0;  // --target's first pass; this thread only
  // --target: set by this thread once the writer has spooled every first-pass batch.
  std::atomic<bool> secondPass{false};
  // Set before the writer thread starts; for --target to a stream (standard output, a FIFO),
  // whose header would go out at once, only once the first pass has been measured, before
  // secondPass, so that a refusal writes nothing there.
  AudioWriter* writer = nullptr;

  void fail(const std::string& text) {
    {
      std::lock_guard<std::mutex> hold(errorLock);
      if (error.empty()) error = text;
    }
    cancel();
  }
  void cancel() {
    freeBatches.cancel();
    readBatches.cancel();
    levelledBatches.cancel();
  }
};

std::string pipelineError(Pipeline* pipeline) {
  std::lock_guard<std::mutex> hold(pipeline->errorLock);
  return pipeline->error;
}

int32_t blocksPerBatch(int32_t blockFrames) {
  return blockFrames >= batchFrames ? 1 : batchFrames / blockFrames;
}

void readerMain(Pipeline* pipeline, AudioSource* source, int32_t blockFrames) {
  const int32_t frameSize = frameBytes(source->format);
  for (bool atEnd = false; !atEnd;) {
    BlockBatch* batch = pipeline->freeBatches.pop();
    if (!batch) break;
    batch->blockFrames.clear();
    batch->frames = 0;
    while ((int32_t)batch->blockFrames.size() < blocksPerBatch(blockFrames)) {
      std::string error;
      int32_t got = readFrames(source, batch->bytes.get() + (size_t)batch->frames * frameSize,
                               blockFrames, &error);
      if (got < 0) {
        pipeline->fail(error);
        atEnd = true;
        break;
      }
      if (got == 0) {
        atEnd = true;
        break;
      }
      batch->blockFrames.push_back(got);
      batch->frames += got;
    }
    if (batch->blockFrames.empty()) {
      pipeline->freeBatches.push(batch);
      break;
    }
    if (!pipeline->readBatches.push(batch)) break;
  }
  pipeline->readBatches.close();
  pipeline->readerDone.store(true);
}

// With --ceiling (`ceiling` not null) the limiter runs here, beside the levelling, and its
// held tail is written after the last batch. With --target (`target` not null) the first
// pass's batches go into the spool.
void writerMain(Pipeline* pipeline, CeilingStage* ceiling, LoudnessTarget* target) {
  std::string error;
  while (BlockBatch* batch = pipeline->levelledBatches.pop()) {
#ifdef PLIVOX_LOUDNESS
    if (target && !pipeline->secondPass.load()) {
      if (!addFirstPassFrames(target, batch->bytes.get(), batch->frames, &error)) {
        pipeline->fail(error);
        return;
      }
      if (!pipeline->freeBatches.push(batch)) return;
      continue;
    }
#else
    (void)target;
#endif
    if (ceiling) batch->frames = runCeilingStage(ceiling, batch->bytes.get(), batch->frames);
    if (!writeAudioFrames(pipeline->writer, batch->bytes.get(), batch->frames, &error)) {
      pipeline->fail(error);
      return;
    }
    pipeline->framesWritten.fetch_add(batch->frames, std::memory_order_relaxed);
    if (!pipeline->freeBatches.push(batch)) return;
  }
  if (!ceiling || stopRequested() || !pipelineError(pipeline).empty()) return;
  std::vector<uint8_t> tail((size_t)ceilingStageLatencyFrames(ceiling) * (size_t)frameBytes(ceiling->format));
  const int32_t frames = flushCeilingStage(ceiling, tail.data());
  if (!writeAudioFrames(pipeline->writer, tail.data(), frames, &error)) pipeline->fail(error);
  pipeline->framesWritten.fetch_add(frames, std::memory_order_relaxed);
}

// processSamples on each block of the batch in order, the blocks packed together again when
// the DSP shortened one.
void levelBatch(DspPlugin* dsp, BlockBatch* batch, const PcmFormat& format) {
  const size_t frameSize = (size_t)frameBytes(format);
  int32_t readAt = 0, writeAt = 0;
  for (int32_t frames : batch->blockFrames) {
    uint8_t* block = batch->bytes.get() + (size_t)readAt * frameSize;
    int32_t kept = applyDsp(dsp, block, frames, format);
    if (writeAt != readAt) memmove(batch->bytes.get() + (size_t)writeAt * frameSize, block, (size_t)kept * frameSize);
    readAt += frames;
    writeAt += kept;
  }
  batch->frames = writeAt;
}

// What the reader thread touches, on the heap: a reader that has to be left behind (a stop
// while it waits on a pipe) keeps it, and both end with the process.
struct ReadSide {
  AudioSource source;
  Pipeline pipeline;
  BlockBatch batches[batchCount];
};

void showRenderProgress(Progress* progress, const Pipeline& pipeline, const AudioSource& source,
                        bool force) {
  if (!progress->enabled) return;
  char done[32], total[32], text[128];
  const int64_t rate = source.format.sampleRate;
  const int64_t written = pipeline.framesWritten.load(std::memory_order_relaxed);
  const bool measuring = written == 0 && pipeline.framesMeasured > 0;
  formatTime(done, sizeof done, (measuring ? pipeline.framesMeasured : written) * 1000 / rate);
  if (source.totalFrames >= 0) formatTime(total, sizeof total, source.totalFrames * 1000 / rate);
  else snprintf(total, sizeof total, "?");
  snprintf(text, sizeof text, "  %s %s of %s", measuring ? "measured" : "rendered", done, total);
  showProgress(progress, text, force);
}

#ifdef PLIVOX_LOUDNESS
// --target's second pass, after the first pass's last batch: batches from the free queue to
// the writer. false after a failure (recorded in the pipeline) or a stop.
bool runSecondPass(Pipeline* pipeline, LoudnessTarget* target, const std::string& name,
                   int32_t batchCapacity, const OutputTarget& output, int32_t bits) {
  // Every batch back in the free queue: the writer has spooled the whole first pass.
  BlockBatch* held[batchCount];
  for (BlockBatch*& batch : held)
    if (!(batch = pipeline->freeBatches.pop())) return false;
  for (BlockBatch* batch : held) pipeline->freeBatches.push(batch);
  if (stopRequested()) return false;
  std::string error;
  if (!finishFirstPass(target, name, &error) ||
      (!pipeline->writer && !createAudioWriter(output, target->format, bits, pipeline->framesMeasured,
                                               &pipeline->writer, &error))) {
    pipeline->fail(error);
    return false;
  }
  pipeline->secondPass.store(true);
  for (;;) {
    if (stopRequested()) return false;
    BlockBatch* batch = pipeline->freeBatches.pop();
    if (!batch) return false;
    batch->blockFrames.clear();
    batch->frames = readSecondPass(target, batch->bytes.get(), batchCapacity, &error);
    if (batch->frames < 0) {
      pipeline->fail(error);
      return false;
    }
    if (batch->frames == 0) {
      pipeline->freeBatches.push(batch);
      return true;
    }
    if (!pipeline->levelledBatches.push(batch)) return false;
  }
}
#endif

}  // namespace

int runRender(const HostOptions& options, std::string* error) {
  ReadSide* side = new ReadSide;
  AudioSource& source = side->source;
  Pipeline& pipeline = side->pipeline;
  ConversionChoices choices;
  choices.dspLoaded = !options.noDsp;
  choices.dither = options.dither;
  choices.noDownmix = options.noDownmix;
  if (!openAudioSource(options.inputPath, choices, &source, error)) {
    delete side;
    return exitFailure;
  }
  OutputTarget target;
  AudioWriter*& writer = pipeline.writer;
  const int32_t bits = options.bits ? options.bits : source.info.bitsPerSample > 16 ? 24 : 16;
  if (!prepareOutputTarget(options.outputPath, &target, error)) {
    closeAudioSource(&source);
    delete side;
    return exitFailure;
  }
  const bool streamAfterMeasuring = !isnan(options.targetLufs) && target.direct;
  // The DSP and the stages after it hand on at most the frames they are given.
  if (!streamAfterMeasuring &&
      !createAudioWriter(target, source.format, bits, source.totalFrames, &writer, error)) {
    discardOutputTarget(target);
    closeAudioSource(&source);
    delete side;
    return exitFailure;
  }
  LevelledDsp dsp;
  if (!loadLevelledDsp(options, &dsp, error)) {
    std::string ignored;
    if (writer) closeAudioWriter(writer, &ignored);
    discardOutputTarget(target);
    closeAudioSource(&source);
    delete side;
    return exitFailure;
  }
  HWND window = createHostWindow();
  if (dsp.plugin.library) startDspPlugin(&dsp.plugin, window);
  Progress progress;
  startProgress(&progress, options.quiet);

  const size_t batchBytes = (size_t)blocksPerBatch(options.blockFrames) * (size_t)options.blockFrames *
                            (size_t)frameBytes(source.format);
  for (BlockBatch& batch : side->batches) {
    batch.bytes.reset(new uint8_t[batchBytes]);
    pipeline.freeBatches.push(&batch);
  }
  // The stage after the DSP: --target's two passes (with the ceiling, -1 dBTP unless given),
  // or the limiter alone for --ceiling.
  const bool targeted = !isnan(options.targetLufs);
  const double ceilingDbtp = isnan(options.ceilingDbtp) ? defaultCeilingDbtp : options.ceilingDbtp;
  CeilingStage ceilingStage;
  CeilingStage* ceiling = nullptr;
  LoudnessTarget* loudness = nullptr;
#ifdef PLIVOX_LOUDNESS
  LoudnessTarget loudnessTarget;
  if (targeted) {
    const double tolerance = isnan(options.toleranceLu) ? defaultTargetToleranceLu : options.toleranceLu;
    if (openLoudnessTarget(&loudnessTarget, source.format, options.targetLufs, ceilingDbtp,
                           tolerance, options.dither, error))
      loudness = &loudnessTarget;
    else
      pipeline.fail(*error);
  }
#endif
  if (!targeted && !isnan(options.ceilingDbtp)) {
    startCeilingStage(&ceilingStage, source.format, 1.0, ceilingDbtp, options.dither);
    ceiling = &ceilingStage;
  }
  std::thread reader(readerMain, &pipeline, &source, options.blockFrames);
  std::thread writing(writerMain, &pipeline, ceiling, loudness);
  for (;;) {
    if (stopRequested()) {
      pipeline.cancel();
      break;
    }
    BlockBatch* batch = pipeline.readBatches.pop(stopPollMs);
    showRenderProgress(&progress, pipeline, source, false);
    if (!batch) {
      if (pipeline.readBatches.finished()) break;
      continue;
    }
    levelBatch(dsp.plugin.library ? &dsp.plugin : nullptr, batch, source.format);
#ifdef PLIVOX_LOUDNESS
    if (loudness) pipeline.framesMeasured += batch->frames;
#endif
    if (!pipeline.levelledBatches.push(batch)) break;
  }
#ifdef PLIVOX_LOUDNESS
  if (loudness && !stopRequested() && pipelineError(&pipeline).empty())
    runSecondPass(&pipeline, loudness, options.inputPath, (int32_t)(batchBytes / frameBytes(source.format)),
                  target, bits);
#endif
  pipeline.levelledBatches.close();
  writing.join();
  // A reader blocked in a pipe that does not deliver cannot be joined; after a stop or a failed
  // write it is left to end with the process, with what it reads into (ReadSide).
  bool readerJoinable = true;
  if (stopRequested() || !pipelineError(&pipeline).empty()) {
    for (int waited = 0; !pipeline.readerDone.load() && waited < readerGraceMs; waited += 10) Sleep(10);
    readerJoinable = pipeline.readerDone.load();
  }
  if (readerJoinable) reader.join();
  else reader.detach();
  showRenderProgress(&progress, pipeline, source, true);
  endProgress(&progress);

  int result = 0;
  std::string closeError;
  bool closed = !writer || closeAudioWriter(writer, &closeError);
  if (stopRequested()) {
    *error = std::string(stopReason()) + "; " +
             (target.direct ? "output cut short" : "no output written");
    result = stopExitCode();
  } else if (!pipelineError(&pipeline).empty()) {
    *error = pipelineError(&pipeline);
    result = exitFailure;
  } else if (!closed) {
    *error = closeError;
    result = exitFailure;
  }
  if (result == 0 && !commitOutputTarget(target, error)) result = exitFailure;
  if (result != 0) discardOutputTarget(target);
  // The learnt gains are kept only once the output they belong to is in place.
  std::string stateError;
  if (!stopLevelledDsp(&dsp, result == 0, &stateError) && result == 0) {
    *error = stateError + " (the output is written; the state file keeps its old gains)";
    result = exitFailure;
  }
  destroyHostWindow(window);
  std::string warning = readerJoinable ? audioSourceWarning(&source) : std::string();
  if (result == 0 && !warning.empty()) fprintf(stderr, "plivox: warning: %s\n", warning.c_str());
#ifdef PLIVOX_LOUDNESS
  if (result == 0 && loudness && !loudnessTarget.warning.empty())
    fprintf(stderr, "plivox: warning: %s\n", loudnessTarget.warning.c_str());
  if (loudness) closeLoudnessTarget(&loudnessTarget);
#endif
  if (readerJoinable) {
    closeAudioSource(&source);
    delete side;
  }
  return result;
}
