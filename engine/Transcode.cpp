#include "FFmpeg.h"

void TCustomFFmpeg::Transcode() {
  throw FFMpegException("Transcoding is not available in this build yet");
}
