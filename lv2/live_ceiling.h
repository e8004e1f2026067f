// The plug-in's true-peak ceiling: the stage after the leveller that `plivox render --ceiling`
// runs (ceiling_stage.h: the look-ahead limiter and the rounding back to 16 bits), on the
// instance's levelled 16-bit pieces. On, it delays the stream by the limiter's latency, which
// the latency port reports; off, it is not run at all, so that the plug-in's output is the
// leveller's alone. Started at activate with the ceiling the ports hold then (the stream is
// then exactly `plivox render --ceiling`'s); a change while the stream runs applies at once
// and allocates nothing: a new ceiling retunes the running limiter, switching on copies in a
// stage kept unused for it.
// Threads: start and restart on the instantiation thread (instantiate, activate), the rest on
// the audio thread (run).
#pragma once
#include <stdint.h>

#include "ceiling_stage.h"
#include "control_choices.h"

struct LiveCeiling {
  PcmFormat format{};
  bool on = false;
  double dbtp = defaultLiveCeilingDbtp;       // of `stage`, whether on or not
  CeilingStage stage;                         // the running stage, while on
  CeilingStage fresh;                         // one that has seen no frame, at freshDbtp
  double freshDbtp = defaultLiveCeilingDbtp;
};

// Takes everything the stages need for pieces of up to maxFrames frames; false where memory
// ran out.
bool startLiveCeiling(LiveCeiling* ceiling, int32_t sampleRate, int32_t channels,
                      int32_t maxFrames);
// A new stream, with the ceiling that the ports choose now. False where memory ran out: the
// stream then starts at the old ceiling, retuned to the new one.
bool restartLiveCeiling(LiveCeiling* ceiling, CeilingChoice choice);
// Before a run's frames: follows the ports; real-time safe.
void followCeilingChoice(LiveCeiling* ceiling, CeilingChoice choice);
// The frames by which the output trails the input: the limiter's latency while on, else 0.
int32_t liveCeilingLatencyFrames(const LiveCeiling* ceiling);
// `frames` levelled frames (at most maxFrames) through the stage, in place, while on: what
// comes out are the frames of the latency ago, and before the stream's first frame silence.
void runLiveCeiling(LiveCeiling* ceiling, int16_t* pcm, int32_t frames);
