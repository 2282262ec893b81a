// Frame-hook modules: plug-ins that work in place on decoded pictures.
#pragma once

#include <cstdint>

#include "FrameHookModule.h"

// One module of a job's chain. Each engine owns a head entry whose Next
// starts the chain; entries are library allocations (av_mallocz).
struct TFrameHookEntry {
  TFrameHookEntry* Next;
  TFrameHookConfigure Configure;
  TFrameHookProcess Process;
  TFrameHookRelease Release;
  void* Context;
};

// Result codes of AddFrameHook.
enum : int {
  HookAdded = 0,
  HookNotLoadable = -1,
  HookBadArguments = -2,
  HookNoMemory = -12,
  HookConfigureFailed = -22,
};

// Loads (once per process) the module named by arguments[0], makes an entry,
// calls its Configure with the arguments and chains it after head.
int AddFrameHook(TFrameHookEntry* head, int count, char* arguments[]);

// Calls every module's Process on the picture, in chain order.
void ProcessFrameHooks(TFrameHookEntry* first, THookPicture* picture, int pixFmt, int64_t pts, int height, int width);

// Releases and frees every entry after head.
void ReleaseFrameHooks(TFrameHookEntry* head);
