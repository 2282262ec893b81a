/* The C interface a frame-hook module exports: "Configure" (optional unless
 * arguments follow the module file), "Process" (required), "Release"
 * (optional). Modules include this header only. */
#ifndef KESTROVA_FRAME_HOOK_MODULE_H
#define KESTROVA_FRAME_HOOK_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four plane pointers and four line sizes, as the libraries lay pictures. */
typedef struct THookPicture {
  uint8_t* data[4];
  int linesize[4];
} THookPicture;

typedef int (*TFrameHookConfigure)(void** context, int argc, char* argv[]);
typedef void (*TFrameHookProcess)(void* context, THookPicture* picture, int pix_fmt, int width, int height,
                                  int64_t pts);
typedef void (*TFrameHookRelease)(void* context);

#ifdef __cplusplus
}
#endif

#endif
