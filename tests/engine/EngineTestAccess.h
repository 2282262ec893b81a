// The engine's tests' way to its private option record and state: what the
// options set and what a job holds, looked at and arranged directly.
#pragma once

#include "EngineOptions.h"
#include "EngineState.h"
#include "FFmpeg.h"

struct TEngineTestAccess {
  static TEngineOptions& Options(const TCustomFFmpeg& engine) { return *engine.FOptions; }
  static TEngineState& State(const TCustomFFmpeg& engine) { return *engine.FState; }
};

inline TEngineOptions& OptionsOf(TCustomFFmpeg& engine) { return TEngineTestAccess::Options(engine); }
inline const TEngineOptions& OptionsOf(const TCustomFFmpeg& engine) { return TEngineTestAccess::Options(engine); }
inline TEngineState& StateOf(const TCustomFFmpeg& engine) { return TEngineTestAccess::State(engine); }
