/* What the test hook modules share with the tests that drive them. */
#ifndef KESTROVA_TEST_HOOKS_H
#define KESTROVA_TEST_HOOKS_H

#include "FrameHookModule.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kHookMaxArgs = 8, kHookMaxArgText = 128 };

/* The counting module's Context: what Configure was given and what the last
 * Process call saw. */
typedef struct TCountingContext {
  char Marker; /* written into the picture by each Process call */
  int Argc;
  char Argv[kHookMaxArgs][kHookMaxArgText];
  int ProcessCalls;
  THookPicture* LastPicture;
  int LastPixFmt;
  int LastWidth;
  int LastHeight;
  int64_t LastPts;
} TCountingContext;

/* Plane 0 of a test picture is a trace: byte 0 counts the Process calls so
 * far, each call writes its marker after the previous ones. */
static inline void AppendHookMarker(THookPicture* picture, char marker) {
  uint8_t* trace = picture->data[0];
  trace[1 + trace[0]] = (uint8_t)marker;
  ++trace[0];
}

#ifdef __cplusplus
}
#endif

#endif
