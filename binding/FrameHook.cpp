// Loading frame-hook modules and calling them on decoded pictures.
#include "FrameHook.h"

#include <dlfcn.h>

#include <map>
#include <string>

#include "FFmpegApi.h"
#include "Mutex.h"

namespace {

// Modules stay loaded for the life of the process: a later job naming the
// same file reuses the handle with a fresh entry and Configure call. The
// cache is never destroyed, so a job ending during process exit still finds it.
// Guards the module cache: taken by each job's thread as it looks up or
// loads its module.
TMutex ModuleCacheMutex;
std::map<std::string, void*>& ModuleCache() REQUIRES(ModuleCacheMutex) {
  static auto* cache = new std::map<std::string, void*>;
  return *cache;
}

// The cached handle of the module, loading it on first use; nullptr when it
// cannot be loaded, with the loader's text in error.
void* FindOrLoadModule(const std::string& moduleName, std::string& error) {
  TLock lock(ModuleCacheMutex);
  auto& cache = ModuleCache();
  if (auto found = cache.find(moduleName); found != cache.end()) return found->second;
  void* module = dlopen(moduleName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* text = dlerror();
    error = text ? text : "unknown error";
    return nullptr;
  }
  cache.emplace(moduleName, module);
  return module;
}

}  // namespace

int AddFrameHook(TFrameHookEntry* head, int count, char* arguments[]) {
  if (count <= 0 || !head || !arguments || !arguments[0]) return HookBadArguments;
  const std::string moduleName = arguments[0];
  std::string error;
  void* module = FindOrLoadModule(moduleName, error);
  if (!module) {
    av::av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
    return HookNotLoadable;
  }

  auto* entry = static_cast<TFrameHookEntry*>(av::av_mallocz(sizeof(TFrameHookEntry)));
  if (!entry) return HookNoMemory;
  entry->Configure = reinterpret_cast<TFrameHookConfigure>(dlsym(module, "Configure"));
  entry->Process = reinterpret_cast<TFrameHookProcess>(dlsym(module, "Process"));
  entry->Release = reinterpret_cast<TFrameHookRelease>(dlsym(module, "Release"));

  int result = HookAdded;
  if (!entry->Process) {
    av::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", moduleName.c_str());
    result = HookBadArguments;
  } else if (!entry->Configure && count >= 2) {
    av::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", moduleName.c_str());
    result = HookBadArguments;
  } else if (entry->Configure && entry->Configure(&entry->Context, count, arguments) != 0) {
    av::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", moduleName.c_str());
    result = HookConfigureFailed;
  }
  if (result != HookAdded) {
    // Never chained, so nothing else would free it.
    av::av_free(entry);
    return result;
  }

  TFrameHookEntry* last = head;
  while (last->Next) last = last->Next;
  last->Next = entry;
  return HookAdded;
}

void ProcessFrameHooks(TFrameHookEntry* first, THookPicture* picture, int pixFmt, int64_t pts, int height, int width) {
  for (TFrameHookEntry* entry = first; entry; entry = entry->Next)
    if (entry->Process) entry->Process(entry->Context, picture, pixFmt, width, height, pts);
}

void ReleaseFrameHooks(TFrameHookEntry* head) {
  if (!head) return;
  TFrameHookEntry* entry = head->Next;
  while (entry) {
    TFrameHookEntry* next = entry->Next;
    if (entry->Release) entry->Release(entry->Context);
    av::av_free(entry);
    entry = next;
  }
  head->Next = nullptr;
}
