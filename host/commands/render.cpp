// `plivox render IN OUT`: the play path without the device. Each block is read, handed to the
// DSP and written exactly as play hands it to the output plug-in (same block size, same DSP
// calls, the same order), at full speed, into an output that appears only when it is complete.
//
// How it runs: three threads around bounded queues (block_queue.h).
//   reader thread: reads and converts blocks of --block-frames frames, a batch at a time;
//   this thread:   loads the DSP, runs init, processSamples on every block in order, quit;
//   writer thread: encodes and writes the levelled batches.
// A short file on disk (a few batches) is read, levelled and written batch by batch on this
// thread alone, by the same steps: there the threads cost more to start than they overlap.
// The DSP sees the same sequence of calls either way, so the output is the same bytes. An
// error on any thread, or a stop (Ctrl-C, SIGTERM, SIGHUP), cancels the queues; the output is
// then removed. The stage after the DSP (final_stage.h) runs on the writer
// thread: with --ceiling the limiter, whose held tail is written after the last batch; with
// --target the first pass's batches go into the spool (loudness_target.h), and once it has
// them all the writer thread writes the second pass. The leveller runs from a private folder
// (leveller_state), so that a render starts from its built-in state, or from --state, and
// leaves nothing in the plug-in's folder; the learnt gains are kept only after the output is
// in place. What it opens is the Session's (session.h), undone on every way out.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_writer.h"
#include "block_queue.h"
#include "commands.h"
#include "progress.h"
#include "session.h"
#include "standard_output.h"
#include "stop_request.h"

namespace {

// A batch holds about 64k frames (64 blocks of the default 1024, 256 kB of CD audio): few
// enough hand-overs that the threads rarely sleep and wake, little enough memory in flight.
const int32_t batchFrames = 65536;
const int batchCount = 6;  // in flight: 2 reading ahead, 2 levelling, 2 writing
// Up to this many frames of a file on disk are rendered on one thread (about 6 s of CD audio).
const int64_t oneThreadFrames = 4 * (int64_t)batchFrames;
const int stopPollMs = 50;          // how soon this thread notices a stop
const int readerGraceMs = 300;      // a reader stuck in a pipe is left behind after this

struct Pipeline {
  BlockQueue freeBatches, readBatches, levelledBatches;
  std::mutex errorLock;
  std::string error;  // the first failure, under errorLock
  std::atomic<bool> readerDone{false};
  std::atomic<int64_t> framesWritten{0};
  // --target's first pass: written by this thread, read by the writer thread once the
  // levelled queue is closed (the queue's lock orders the two).
  int64_t framesMeasured = 0;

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

// What the reader thread reads from and into. The reader thread and runRender own it
// together: a reader blocked in a pipe that does not deliver cannot be joined, so after a stop
// or a failed write it is detached, and keeps what it uses until its read returns (it then
// frees ReadSide as it ends) or the process ends.
struct ReadSide {
  AudioSource source;
  Pipeline pipeline;
  BlockBatch batches[batchCount];
};

// Fills `batch` with the next blocks; true at the end of the source (or on a failure, which
// the pipeline then holds). An empty batch means there was nothing more.
bool readBatch(ReadSide* side, BlockBatch* batch, int32_t blockFrames) {
  const int32_t frameSize = frameBytes(side->source.format);
  batch->blockFrames.clear();
  batch->frames = 0;
  while ((int32_t)batch->blockFrames.size() < blocksPerBatch(blockFrames)) {
    std::string error;
    int32_t got = readFrames(&side->source, batch->bytes.get() + (size_t)batch->frames * frameSize,
                             blockFrames, &error);
    if (got < 0) {
      side->pipeline.fail(error);
      return true;
    }
    if (got == 0) return true;
    batch->blockFrames.push_back(got);
    batch->frames += got;
  }
  return false;
}

void readerMain(std::shared_ptr<ReadSide> side, int32_t blockFrames) {
  Pipeline* pipeline = &side->pipeline;
  for (bool atEnd = false; !atEnd;) {
    BlockBatch* batch = pipeline->freeBatches.pop();
    if (!batch) break;
    atEnd = readBatch(side.get(), batch, blockFrames);
    if (batch->blockFrames.empty()) {
      pipeline->freeBatches.push(batch);
      break;
    }
    if (!pipeline->readBatches.push(batch)) break;
  }
  pipeline->readBatches.close();
  pipeline->readerDone.store(true);
}

// Joins the reader, or, when it is stuck after a stop or a failure, leaves it behind
// (ReadSide says why); true when it was joined.
bool joinOrLeaveReader(std::thread* reader, Pipeline* pipeline) {
  bool joinable = true;
  if (stopRequested() || !pipelineError(pipeline).empty()) {
    for (int waited = 0; !pipeline->readerDone.load() && waited < readerGraceMs; waited += 10) Sleep(10);
    joinable = pipeline->readerDone.load();
  }
  if (joinable) reader->join();
  else reader->detach();
  return joinable;
}

// The writer into the output: made before the first block or, for --target to a stream (a
// header that would go out at once), once the first pass has been measured, so that a refusal
// writes nothing there. Closed at its end unless closeRenderWriter ran first.
struct RenderWriter {
  const OutputTarget* target = nullptr;
  PcmFormat format{};
  int32_t bits = 16;
  AudioWriter* writer = nullptr;

  RenderWriter() = default;
  RenderWriter(const RenderWriter&) = delete;
  RenderWriter& operator=(const RenderWriter&) = delete;
  ~RenderWriter() {
    std::string ignored;
    if (writer) closeAudioWriter(writer, &ignored);
  }
};

// `frames`: how many the output gets at most, -1 when that is known only at the end.
bool createRenderWriter(RenderWriter* output, int64_t frames, std::string* error) {
  return createAudioWriter(*output->target, output->format, output->bits, frames, &output->writer, error);
}

bool closeRenderWriter(RenderWriter* output, std::string* error) {
  AudioWriter* writer = output->writer;
  output->writer = nullptr;
  return !writer || closeAudioWriter(writer, error);
}

// render's check of its output, in the session's step: the writer, made at once (unless
// --target streams), so that a format that cannot hold the stream is refused before a block.
bool openRenderWriter(const HostOptions& options, Session* session, RenderWriter* output,
                      std::string* error) {
  const AudioSource& source = session->source;
  output->target = &session->output.target;
  output->format = source.format;
  output->bits = options.bits ? options.bits : source.info.bitsPerSample > 16 ? 24 : 16;
  // The DSP and the stages after it hand on at most the frames they are given.
  const bool streamAfterMeasuring = !isnan(options.targetLufs) && session->output.target.direct;
  return streamAfterMeasuring || createRenderWriter(output, source.totalFrames, error);
}

bool writeFrames(Pipeline* pipeline, RenderWriter* output, const uint8_t* bytes, int32_t frames,
                 std::string* error) {
  if (frames == 0) return true;
  if (!writeAudioFrames(output->writer, bytes, frames, error)) return false;
  pipeline->framesWritten.fetch_add(frames, std::memory_order_relaxed);
  return true;
}

// After the last batch: the frames the stage still holds, `room` at a time (the ceiling's
// tail, or --target's second pass, the writer made first where it waited for the measure).
void flushStage(Pipeline* pipeline, FinalStage* stage, RenderWriter* output, int32_t room) {
  std::vector<uint8_t> held((size_t)room * (size_t)frameBytes(output->format));
  std::string error;
  for (;;) {
    if (stopRequested()) return;
    const int32_t frames = stage->flush(held.data(), room, &error);
    if (frames < 0 || (!output->writer && !createRenderWriter(output, pipeline->framesMeasured, &error)) ||
        !writeFrames(pipeline, output, held.data(), frames, &error)) {
      pipeline->fail(error);
      return;
    }
    if (frames == 0) return;
  }
}

// A levelled batch through the stage after the DSP (if any) and into the output; false (the
// pipeline failed) when that could not be done.
bool writeBatch(Pipeline* pipeline, FinalStage* stage, RenderWriter* output, BlockBatch* batch) {
  std::string error;
  if (stage) batch->frames = stage->run(batch->bytes.get(), batch->frames, &error);
  if (batch->frames < 0 || !writeFrames(pipeline, output, batch->bytes.get(), batch->frames, &error)) {
    pipeline->fail(error);
    return false;
  }
  return true;
}

// After the last batch, unless the run failed or was stopped: what the stage still holds.
void finishStage(Pipeline* pipeline, FinalStage* stage, RenderWriter* output, int32_t flushRoom) {
  if (!stage || stopRequested() || !pipelineError(pipeline).empty()) return;
  flushStage(pipeline, stage, output, flushRoom);
}

// The writer thread: each levelled batch written, then what the stage held.
void writerMain(Pipeline* pipeline, FinalStage* stage, RenderWriter* output, int32_t flushRoom) {
  while (BlockBatch* batch = pipeline->levelledBatches.pop()) {
    if (!writeBatch(pipeline, stage, output, batch) || !pipeline->freeBatches.push(batch)) return;
  }
  finishStage(pipeline, stage, output, flushRoom);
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

// `count` batches of room for blocksPerBatch blocks, all in the free queue; their capacity in
// frames.
int32_t fillBatches(ReadSide* side, int32_t blockFrames, int count) {
  const int32_t capacity = blocksPerBatch(blockFrames) * blockFrames;
  for (int i = 0; i < count; ++i) {
    BlockBatch& batch = side->batches[i];
    batch.bytes.reset(new uint8_t[(size_t)capacity * (size_t)frameBytes(side->source.format)]);
    side->pipeline.freeBatches.push(&batch);
  }
  return capacity;
}

// This thread's part: each batch the reader hands over through the DSP, in order, on to the
// writer, until the reader's end, a stop or a failure. `measuring`: --target's first pass.
void levelBatches(ReadSide* side, DspPlugin* dsp, bool measuring, Progress* progress) {
  Pipeline& pipeline = side->pipeline;
  for (;;) {
    if (stopRequested()) {
      pipeline.cancel();
      return;
    }
    BlockBatch* batch = pipeline.readBatches.pop(stopPollMs);
    showRenderProgress(progress, pipeline, side->source, false);
    if (!batch) {
      if (pipeline.readBatches.finished()) return;
      continue;
    }
    levelBatch(dsp, batch, side->source.format);
    if (measuring) pipeline.framesMeasured += batch->frames;
    if (!pipeline.levelledBatches.push(batch)) return;
  }
}

// The short file's form of the three threads above: each batch read, levelled and written in
// turn, with one batch, on this thread (its reads end: the file is on disk).
void renderOnOneThread(ReadSide* side, DspPlugin* dsp, FinalStage* stage, RenderWriter* output,
                       int32_t blockFrames, int32_t flushRoom, bool measuring, Progress* progress) {
  Pipeline& pipeline = side->pipeline;
  BlockBatch* batch = pipeline.freeBatches.pop();
  for (bool atEnd = false; !atEnd && !stopRequested();) {
    atEnd = readBatch(side, batch, blockFrames);
    if (batch->blockFrames.empty() || !pipelineError(&pipeline).empty()) break;
    levelBatch(dsp, batch, side->source.format);
    if (measuring) pipeline.framesMeasured += batch->frames;
    if (!writeBatch(&pipeline, stage, output, batch)) return;
    showRenderProgress(progress, pipeline, side->source, false);
  }
  finishStage(&pipeline, stage, output, flushRoom);
}

// The threads' outcome: the writer closed, then the output put in place or (with the session)
// removed. The exit code.
int settleOutput(Session* session, RenderWriter* output, Pipeline* pipeline, std::string* error) {
  int result = 0;
  std::string closeError;
  const bool closed = closeRenderWriter(output, &closeError);
  if (stopRequested()) {
    *error = std::string(stopReason()) + "; " +
             (session->output.target.direct ? "output cut short" : "no output written");
    result = stopExitCode();
  } else if (!pipelineError(pipeline).empty()) {
    *error = pipelineError(pipeline);
    result = exitFailure;
  } else if (!closed) {
    *error = closeError;
    result = exitFailure;
  }
  if (result == 0 && !commitOutput(&session->output, error)) result = exitFailure;
  return result;
}

}  // namespace

int runRender(const HostOptions& options, std::string* error) {
  Session session;
  RenderWriter output;  // closed before the session removes an output left uncommitted
  SessionSteps steps;
  steps.outputName = options.outputPath;
  steps.checkOutput = [&](Session* opened, std::string* why) {
    return openRenderWriter(options, opened, &output, why);
  };
  if (!openSession(options, steps, &session, error)) return exitFailure;
  std::unique_ptr<FinalStage> stage;
  if (!startFinalStage(options, session.source, &stage, error)) return exitFailure;

  std::shared_ptr<ReadSide> side = std::make_shared<ReadSide>();
  side->source = std::move(session.source);  // the reader's from here on (its thread, or this)
  const bool oneThread = side->source.info.seekable && side->source.totalFrames >= 0 &&
                         side->source.totalFrames <= oneThreadFrames;
  const int32_t capacity = fillBatches(side.get(), options.blockFrames, oneThread ? 1 : batchCount);
  const int32_t flushRoom = std::max(capacity, stage ? stage->latencyFrames() : 0);
  const bool measuring = !isnan(options.targetLufs);
  Progress progress;
  startProgress(&progress, options.quiet);
  bool readerJoined = true;
  if (oneThread) {
    renderOnOneThread(side.get(), sessionDsp(&session), stage.get(), &output, options.blockFrames,
                      flushRoom, measuring, &progress);
  } else {
    std::thread reader(readerMain, side, options.blockFrames);
    std::thread writing(writerMain, &side->pipeline, stage.get(), &output, flushRoom);
    levelBatches(side.get(), sessionDsp(&session), measuring, &progress);
    side->pipeline.levelledBatches.close();
    writing.join();
    readerJoined = joinOrLeaveReader(&reader, &side->pipeline);
  }
  showRenderProgress(&progress, side->pipeline, side->source, true);
  endProgress(&progress);

  int result = settleOutput(&session, &output, &side->pipeline, error);
  // The learnt gains are kept only once the output they belong to is in place.
  std::string stateError;
  if (!stopLevelledDsp(&session.plugins.dsp, result == 0, &stateError) && result == 0) {
    *error = stateError + " (the output is written; the state file keeps its old gains)";
    result = exitFailure;
  }
  if (result == 0 && readerJoined) printWarning(audioSourceWarning(&side->source));
  if (result == 0 && stage) printWarning(stage->warning());
  return result;
}
