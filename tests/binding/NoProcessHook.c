/* A frame-hook module that lacks Process; its Configure must never run. */
#include "FrameHookModule.h"

static int ConfigureCount;

int NoProcessHookConfigures(void) { return ConfigureCount; }

int Configure(void** context, int argc, char* argv[]) {
  (void)context;
  (void)argc;
  (void)argv;
  ++ConfigureCount;
  return 0;
}

void Release(void* context) { (void)context; }
