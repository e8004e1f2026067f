// The two stages after the leveller behind FinalStage's shape.
#include "final_stage.h"

#include "ceiling_stage.h"

#ifdef PLIVOX_LOUDNESS
#include "loudness_target.h"
#endif

namespace {

class CeilingFinal : public FinalStage {
 public:
  CeilingFinal(const PcmFormat& format, double ceilingDbtp, bool dither) {
    startCeilingStage(&stage_, format, 1.0, ceilingDbtp, dither);
  }
  int32_t run(void* pcm, int32_t frames, std::string*) override {
    return runCeilingStage(&stage_, pcm, frames);
  }
  // The held tail, once.
  int32_t flush(void* pcm, int32_t, std::string*) override {
    if (flushed_) return 0;
    flushed_ = true;
    return flushCeilingStage(&stage_, pcm);
  }
  int32_t latencyFrames() const override { return ceilingStageLatencyFrames(&stage_); }

 private:
  CeilingStage stage_;
  bool flushed_ = false;
};

#ifdef PLIVOX_LOUDNESS
// run spools the first pass (nothing is handed on); the first flush settles the gain, and the
// flushes give the second pass.
class TargetFinal : public FinalStage {
 public:
  TargetFinal(const PcmFormat& format, double ceilingDbtp, bool dither, const std::string& name)
      : name_(name) {
    // The second pass's stage is started only once the gain is known; its delay is the same.
    CeilingStage probe;
    startCeilingStage(&probe, format, 1.0, ceilingDbtp, dither);
    latency_ = ceilingStageLatencyFrames(&probe);
  }
  ~TargetFinal() override { closeLoudnessTarget(&target_); }
  LoudnessTarget* target() { return &target_; }
  int32_t run(void* pcm, int32_t frames, std::string* error) override {
    return addFirstPassFrames(&target_, pcm, frames, error) ? 0 : -1;
  }
  int32_t flush(void* pcm, int32_t room, std::string* error) override {
    if (!settled_ && !finishFirstPass(&target_, name_, error)) return -1;
    settled_ = true;
    return readSecondPass(&target_, pcm, room, error);
  }
  int32_t latencyFrames() const override { return latency_; }
  std::string warning() const override { return target_.warning; }

 private:
  LoudnessTarget target_;
  std::string name_;
  int32_t latency_ = 0;
  bool settled_ = false;
};
#endif

}  // namespace

std::unique_ptr<FinalStage> ceilingFinalStage(const PcmFormat& format, double ceilingDbtp,
                                              bool dither) {
  return std::unique_ptr<FinalStage>(new CeilingFinal(format, ceilingDbtp, dither));
}

#ifdef PLIVOX_LOUDNESS
bool targetFinalStage(const PcmFormat& format, double targetLufs, double ceilingDbtp,
                      double toleranceLu, bool dither, const std::string& name,
                      std::unique_ptr<FinalStage>* stage, std::string* error) {
  std::unique_ptr<TargetFinal> target(new TargetFinal(format, ceilingDbtp, dither, name));
  if (!openLoudnessTarget(target->target(), format, targetLufs, ceilingDbtp, toleranceLu, dither,
                          error))
    return false;
  *stage = std::move(target);
  return true;
}
#endif
