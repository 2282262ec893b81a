/* A frame-hook module with all three entry points that counts what it is
 * asked to do. An argument "fail" makes Configure report failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TestHooks.h"

static int LoadCount;
static int ConfigureCount;
static int ReleaseCount;

/* Runs once per time the loader maps the module. */
__attribute__((constructor)) static void CountLoad(void) { ++LoadCount; }

int CountingHookLoads(void) { return LoadCount; }
int CountingHookConfigures(void) { return ConfigureCount; }
int CountingHookReleases(void) { return ReleaseCount; }

int Configure(void** context, int argc, char* argv[]) {
  ++ConfigureCount;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "fail") == 0) return 1;
  TCountingContext* counting = calloc(1, sizeof *counting);
  if (!counting) return 1;
  counting->Marker = (char)('a' + (ConfigureCount - 1) % 26);
  counting->Argc = argc;
  for (int i = 0; i < argc && i < kHookMaxArgs; ++i)
    snprintf(counting->Argv[i], kHookMaxArgText, "%s", argv[i]);
  *context = counting;
  return 0;
}

void Process(void* context, THookPicture* picture, int pix_fmt, int width,
             int height, int64_t pts) {
  TCountingContext* counting = context;
  ++counting->ProcessCalls;
  counting->LastPicture = picture;
  counting->LastPixFmt = pix_fmt;
  counting->LastWidth = width;
  counting->LastHeight = height;
  counting->LastPts = pts;
  AppendHookMarker(picture, counting->Marker);
}

void Release(void* context) {
  ++ReleaseCount;
  free(context);
}
