/* A frame-hook module for the option parser's tests. Configure remembers the
 * argument pointers it was given (not copies, as getopt-style modules keep
 * their option arguments) and the current folder at that moment. An
 * argument "fail" makes Configure report failure. */
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "FrameHookModule.h"

enum { kMaxSeen = 64 };

static int SeenCount;
static const char* SeenArguments[kMaxSeen];
static char SeenFolder[PATH_MAX];

int OptionsHookArgumentCount(void) { return SeenCount; }
const char* OptionsHookArgument(int index) {
  return index >= 0 && index < SeenCount && index < kMaxSeen ? SeenArguments[index] : NULL;
}
const char* OptionsHookFolder(void) { return SeenFolder; }

int Configure(void** context, int argc, char* argv[]) {
  (void)context;
  SeenCount = argc;
  for (int i = 0; i < argc && i < kMaxSeen; ++i) SeenArguments[i] = argv[i];
  if (!getcwd(SeenFolder, sizeof SeenFolder)) SeenFolder[0] = '\0';
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "fail") == 0) return 1;
  return 0;
}

void Process(void* context, THookPicture* picture, int pix_fmt, int width, int height,
             int64_t pts) {
  (void)context;
  (void)picture;
  (void)pix_fmt;
  (void)width;
  (void)height;
  (void)pts;
}
