// The plug-in's true-peak ceiling (live_ceiling.h).
#include "live_ceiling.h"

#include <math.h>
#include <string.h>

#include <new>

namespace {

// A stage at `dbtp`, with its float block sized for the largest piece, so that no run call
// resizes it (a copy of one stage into another of the same sizes allocates nothing either).
void startStage(CeilingStage* stage, const PcmFormat& format, double dbtp, int32_t maxFrames) {
  startCeilingStage(stage, format, 1.0, dbtp, false);
  stage->samples.resize((size_t)maxFrames * (size_t)format.channels);
}

// The running limiter to another ceiling, its state kept, so that moving the control does not
// break the stream: its linear ceiling (the design margin already taken off, as
// true_peak_limiter.h says of the field) scaled by the change, and the bound under which it
// skips the interpolation taken afresh. The frames already inside its lookahead keep the
// gains of the old ceiling.
void retune(CeilingStage* stage, double fromDbtp, double toDbtp) {
  stage->limiter.ceiling *= pow(10.0, (toDbtp - fromDbtp) / 20.0);
  stage->limiter.quietBound = limiterQuietPeak(toDbtp);
}

}  // namespace

bool startLiveCeiling(LiveCeiling* ceiling, int32_t sampleRate, int32_t channels,
                      int32_t maxFrames) {
  ceiling->format = {sampleRate, channels, 16};
  ceiling->on = false;
  ceiling->dbtp = ceiling->freshDbtp = defaultLiveCeilingDbtp;
  try {
    startStage(&ceiling->fresh, ceiling->format, ceiling->freshDbtp, maxFrames);
    ceiling->stage = ceiling->fresh;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool restartLiveCeiling(LiveCeiling* ceiling, CeilingChoice choice) {
  const int32_t maxFrames =
      (int32_t)(ceiling->fresh.samples.size() / (size_t)ceiling->format.channels);
  // Made aside and copied in (of the same sizes, which allocates nothing), so that where memory
  // runs out the stages stay whole at their old ceiling.
  bool made = true;
  try {
    CeilingStage stage;
    startStage(&stage, ceiling->format, choice.dbtp, maxFrames);
    ceiling->fresh = stage;
    ceiling->freshDbtp = choice.dbtp;
  } catch (const std::bad_alloc&) {
    made = false;
  }
  ceiling->stage = ceiling->fresh;
  ceiling->dbtp = ceiling->freshDbtp;
  ceiling->on = false;
  followCeilingChoice(ceiling, choice);
  return made;
}

void followCeilingChoice(LiveCeiling* ceiling, CeilingChoice choice) {
  if (choice.on && !ceiling->on) {
    ceiling->stage = ceiling->fresh;
    ceiling->dbtp = ceiling->freshDbtp;
  }
  ceiling->on = choice.on;
  if (ceiling->on && choice.dbtp != ceiling->dbtp) {
    retune(&ceiling->stage, ceiling->dbtp, choice.dbtp);
    ceiling->dbtp = choice.dbtp;
  }
}

int32_t liveCeilingLatencyFrames(const LiveCeiling* ceiling) {
  return ceiling->on ? ceilingStageLatencyFrames(&ceiling->stage) : 0;
}

void runLiveCeiling(LiveCeiling* ceiling, int16_t* pcm, int32_t frames) {
  if (!ceiling->on) return;
  const int32_t out = runCeilingStage(&ceiling->stage, pcm, frames);
  // Fewer come out only at the stream's start: its first frames are silence.
  if (out < frames) {
    const int32_t channels = ceiling->format.channels;
    memmove(pcm + (size_t)(frames - out) * channels, pcm, sizeof(int16_t) * (size_t)out * channels);
    memset(pcm, 0, sizeof(int16_t) * (size_t)(frames - out) * channels);
  }
}
