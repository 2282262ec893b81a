/* A frame-hook module for the video path's tests: it notes the time stamp of
 * every picture it is asked to process and paints the picture's first row
 * white, so that a test sees both when and whether it ran. */
#include <string.h>

#include "FrameHookModule.h"

enum { kMaxCalls = 4096 };

static int Calls;
static int64_t Stamps[kMaxCalls];

void PathsHookReset(void) { Calls = 0; }
int PathsHookCalls(void) { return Calls; }
int64_t PathsHookPts(int call) { return call >= 0 && call < Calls && call < kMaxCalls ? Stamps[call] : -1; }

void Process(void* context, THookPicture* picture, int pix_fmt, int width, int height,
             int64_t pts) {
  (void)context;
  (void)pix_fmt;
  (void)height;
  if (Calls < kMaxCalls) Stamps[Calls] = pts;
  ++Calls;
  memset(picture->data[0], 255, (size_t)width);
}
