// The interrupt callback that bounds what a library call may read and lets a stop end an open or a read.

#include "ReadGuard.h"

void TReadGuard::Install(AVFormatContext* context, bool watchReads) {
  context->interrupt_callback.callback = &TReadGuard::Interrupt;
  context->interrupt_callback.opaque = this;
  FContext = watchReads ? context : nullptr;
}

int64_t TReadGuard::BytesRead() const { return FContext && FContext->pb ? FContext->pb->bytes_read : 0; }

void TReadGuard::Allow(int64_t budget) {
  FBudgetHit = false;
  // Before the open the context has no I/O yet: the count starts at 0.
  FBudgetEnd = BytesRead() + budget;
}

void TReadGuard::CapAnalysis(AVFormatContext* context) {
  if (context->probesize <= 32 || context->probesize > kProbeSize) context->probesize = kProbeSize;
  if (context->max_analyze_duration <= 0 || context->max_analyze_duration > kMaxAnalyzeDuration)
    context->max_analyze_duration = kMaxAnalyzeDuration;
}

int TReadGuard::Interrupt(void* opaque) {
  auto* guard = static_cast<TReadGuard*>(opaque);
  if (guard->StopAsked()) return 1;
  if (guard->FContext && guard->BytesRead() > guard->FBudgetEnd) {
    guard->FBudgetHit = true;
    return 1;
  }
  return 0;
}
