// Loading the FFmpeg libraries and resolving the functions the program calls.
#include "FFmpegLibraries.h"

#include "FFmpegApi.h"

namespace av {
// Each pointer starts as nullptr and is set only by its table entry's setter when the binding
// resolves it. Calling an av:: function before its library loads therefore calls through a null
// pointer.
#define KESTROVA_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
KESTROVA_AVCODEC_FUNCTIONS(KESTROVA_DEFINE_ENTRY)
KESTROVA_AVFORMAT_FUNCTIONS(KESTROVA_DEFINE_ENTRY)
KESTROVA_AVUTIL_FUNCTIONS(KESTROVA_DEFINE_ENTRY)
KESTROVA_SWSCALE_FUNCTIONS(KESTROVA_DEFINE_ENTRY)
KESTROVA_SWRESAMPLE_FUNCTIONS(KESTROVA_DEFINE_ENTRY)
#undef KESTROVA_DEFINE_ENTRY
}  // namespace av

namespace {

// #name stringizes the name into the symbol that is looked up. The captureless lambda stores the
// found address into the matching av:: pointer, cast from void* to that pointer's exact type. The
// trailing comma after each entry is legal at the end of an array initializer.
#define KESTROVA_TABLE_ENTRY(name) \
  TBindingFunction{#name, [](void* address) { av::name = reinterpret_cast<decltype(av::name)>(address); }},

const TBindingFunction AVCodecFunctions[] = {KESTROVA_AVCODEC_FUNCTIONS(KESTROVA_TABLE_ENTRY)};
const TBindingFunction AVFormatFunctions[] = {KESTROVA_AVFORMAT_FUNCTIONS(KESTROVA_TABLE_ENTRY)};
const TBindingFunction AVUtilFunctions[] = {KESTROVA_AVUTIL_FUNCTIONS(KESTROVA_TABLE_ENTRY)};
const TBindingFunction SwScaleFunctions[] = {KESTROVA_SWSCALE_FUNCTIONS(KESTROVA_TABLE_ENTRY)};
const TBindingFunction SwResampleFunctions[] = {KESTROVA_SWRESAMPLE_FUNCTIONS(KESTROVA_TABLE_ENTRY)};
#undef KESTROVA_TABLE_ENTRY

}  // namespace

// Each binding is a function-local static, built on the first call and the same object afterwards,
// so the loaders, unloaders and Loaded checks share its state. It pairs the library name with the
// major version from the compiled headers and the library's table.
TLibraryBinding& AVCodecBinding() {
  static TLibraryBinding binding{"avcodec", LIBAVCODEC_VERSION_MAJOR, AVCodecFunctions};
  return binding;
}
TLibraryBinding& AVFormatBinding() {
  static TLibraryBinding binding{"avformat", LIBAVFORMAT_VERSION_MAJOR, AVFormatFunctions};
  return binding;
}
TLibraryBinding& AVUtilBinding() {
  static TLibraryBinding binding{"avutil", LIBAVUTIL_VERSION_MAJOR, AVUtilFunctions};
  return binding;
}
TLibraryBinding& SwScaleBinding() {
  static TLibraryBinding binding{"swscale", LIBSWSCALE_VERSION_MAJOR, SwScaleFunctions};
  return binding;
}
TLibraryBinding& SwResampleBinding() {
  static TLibraryBinding binding{"swresample", LIBSWRESAMPLE_VERSION_MAJOR, SwResampleFunctions};
  return binding;
}

// The third argument is ignored. LoadMyUtil reports success and UnloadMyUtil does nothing, since
// no binding stands behind them.
bool LoadAVCodec(std::string& errorText, bool versioned, bool /*reg*/) {
  return LoadBinding(AVCodecBinding(), errorText, versioned);
}
bool LoadAVFormat(std::string& errorText, bool versioned, bool /*reg*/) {
  return LoadBinding(AVFormatBinding(), errorText, versioned);
}
bool LoadAVUtil(std::string& errorText, bool versioned) { return LoadBinding(AVUtilBinding(), errorText, versioned); }
bool LoadSwScale(std::string& errorText, bool versioned) { return LoadBinding(SwScaleBinding(), errorText, versioned); }
bool LoadSwResample(std::string& errorText, bool versioned) {
  return LoadBinding(SwResampleBinding(), errorText, versioned);
}
bool LoadMyUtil(std::string& /*errorText*/) { return true; }

void UnloadAVCodec() { UnloadBinding(AVCodecBinding()); }
void UnloadAVFormat() { UnloadBinding(AVFormatBinding()); }
void UnloadAVUtil() { UnloadBinding(AVUtilBinding()); }
void UnloadSwScale() { UnloadBinding(SwScaleBinding()); }
void UnloadSwResample() { UnloadBinding(SwResampleBinding()); }
void UnloadMyUtil() {}

// Reports the FunctionsLoaded flag of the shared static binding returned by the accessor.
bool AVCodecLoaded() { return AVCodecBinding().FunctionsLoaded; }
bool AVFormatLoaded() { return AVFormatBinding().FunctionsLoaded; }
bool AVUtilLoaded() { return AVUtilBinding().FunctionsLoaded; }
bool SwScaleLoaded() { return SwScaleBinding().FunctionsLoaded; }
bool SwResampleLoaded() { return SwResampleBinding().FunctionsLoaded; }
