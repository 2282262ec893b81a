/* A frame-hook module with Process alone: usable only without arguments. */
#include "TestHooks.h"

void Process(void* context, THookPicture* picture, int pix_fmt, int width,
             int height, int64_t pts) {
  (void)pix_fmt;
  (void)width;
  (void)height;
  (void)pts;
  AppendHookMarker(picture, context ? '?' : 'P');
}
