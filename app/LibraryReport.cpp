// kestrova-libs: loads the FFmpeg library set the way the program does and
// says which libraries and versions it found, or why it could not.
#include <cstdio>

#include "FFmpeg.h"
#include "FFmpegLibraries.h"

namespace {

void Report(TLibraryBinding& binding, unsigned version) {
  std::printf("%-22s %u.%u.%u\n", LibraryFileName(binding, binding.Versioned).c_str(), AV_VERSION_MAJOR(version),
              AV_VERSION_MINOR(version), AV_VERSION_MICRO(version));
}

}  // namespace

int main() {
  if (!LoadFFmpegLibraries("", true)) {
    std::fprintf(stderr, "%s\nSome files are missing. Please re-install this software\n", LastLoadError().c_str());
    return 1;
  }
  std::printf("Kestrova found the FFmpeg libraries (bundled folder: %s, then the system path):\n",
              LibraryFolder().c_str());
  Report(AVCodecBinding(), av::avcodec_version());
  Report(AVFormatBinding(), av::avformat_version());
  Report(AVUtilBinding(), av::avutil_version());
  Report(SwScaleBinding(), av::swscale_version());
  Report(SwResampleBinding(), av::swresample_version());
  return 0;
}
