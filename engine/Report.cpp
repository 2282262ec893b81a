// The progress report: one line and one set of progress values from the
// state of the running transcode, and the byte statistics at the end.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "EngineState.h"
#include "TranscodeTables.h"

namespace {

// The report line, built printf-style in a fixed buffer.
class TReportLine {
 public:
  // Gives up once only the terminating byte is left. vsnprintf returns the length it wanted to
  // write, not what fitted, so FLength is capped at sizeof FText - 1 and a cut-short piece still
  // leaves the text ending inside the buffer; a negative return leaves the length unchanged.
  __attribute__((format(printf, 2, 3))) void Append(const char* format, ...) {
    if (FLength >= sizeof FText - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(FText + FLength, sizeof FText - FLength, format, args);
    va_end(args);
    if (n > 0) FLength = std::min(sizeof FText - 1, FLength + static_cast<size_t>(n));
  }
  // Copies exactly FLength bytes, so the text does not depend on the terminating null.
  std::string Text() const { return std::string(FText, FLength); }

 private:
  char FText[1024] = {};
  size_t FLength = 0;
};

// Decibels from a normalised squared error, -10·log10(x): x = 0.001 gives 30 dB, and an error of
// zero gives positive infinity.
double Psnr(double x) { return -10.0 * std::log(x) / std::log(10.0); }

// Bytes written to the output so far. When avio_size reports a negative value, the current write
// position is used instead; an output without an I/O context counts as 0.
int64_t OutputSize(AVFormatContext* output) {
  AVIOContext* pb = output ? output->pb : nullptr;
  if (!pb) return 0;
  const int64_t size = av::avio_size(pb);
  return size >= 0 ? size : av::avio_seek(pb, 0, SEEK_CUR);
}

// Quality is in lambda units, so dividing by FF_QP2LAMBDA and rounding gives the QP, counted only
// when it indexes the histogram. Each of the first 32 entries then prints as one hex digit,
// round(log2(count + 1)): 0 gives 0, 1 gives 1, 3 gives 2, 15 gives 4.
void AppendQpHistogram(TCustomFFmpeg& engine, TReportLine& line, const TOutputStreamState& ost) {
  const long qp = std::lround(ost.Coded.Quality / static_cast<double>(FF_QP2LAMBDA));
  if (qp >= 0 && qp < static_cast<long>(State(engine).FQpHistogram.size())) ++State(engine).FQpHistogram[qp];
  for (int j = 0; j < 32; ++j)
    line.Append("%X", static_cast<int>(std::lround(std::log2(State(engine).FQpHistogram[j] + 1.0))));
}

// Per plane, the scale is the peak energy width·height·255², a quarter of that for U and V. The
// final report uses the encoder's error summed over all frames, so its scale is multiplied by the
// frame count; otherwise the last coded frame's error is used. For 100x100, luma scale is
// 650,250,000.
void AppendPsnr(TReportLine& line, const TOutputStreamState& ost, int32_t frameNumber, bool final) {
  const AVCodecContext* enc = ost.Encoder;
  double errorSum = 0.0, scaleSum = 0.0;
  line.Append("PSNR=");
  for (int j = 0; j < 3; ++j) {
    const double error = static_cast<double>(final ? enc->error[j] : ost.Coded.Error[j]);
    double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
    if (final) scale *= frameNumber;
    if (j) scale /= 4;
    errorSum += error;
    scaleSum += scale;
    line.Append("%c:%2.2f ", "YUV"[j], Psnr(error / scale));
  }
  line.Append("*:%2.2f ", Psnr(errorSum / scaleSum));
}

}  // namespace

// Zero until more than a second has passed, and for NaN as well; otherwise rounded to nearest: 250
// frames in 10.4 s gives 24.04 + 0.5, truncated to 24.
int32_t ReportFps(int32_t frameNumber, double elapsedSeconds) {
  if (!(elapsedSeconds > 1.0)) return 0;
  return static_cast<int32_t>(std::trunc(frameNumber / elapsedSeconds + 0.5));
}

// Truncates to whole milliseconds; negative, NaN or beyond INT32_MAX (about 24.8 days) all give 0.
int32_t ReportDurationMs(double timeSeconds) {
  const double ms = std::trunc(timeSeconds * 1000.0);
  if (!(ms >= 0.0 && ms <= static_cast<double>(INT32_MAX))) return 0;
  return static_cast<int32_t>(ms);
}

// Overhead is the container's share beyond the raw streams: raw 1000 kB and total 1020 kB give 2%.
std::string FinalStatisticsLine(int64_t videoSize, int64_t audioSize, int64_t extraSize, int64_t totalSize) {
  const int64_t raw = audioSize + videoSize + extraSize;
  // Nothing encoded or copied: there is no overhead to speak of (the plain
  // quotient would print "inf" or "nan").
  const double overhead = raw > 0 ? 100.0 * static_cast<double>(totalSize - raw) / static_cast<double>(raw) : 0.0;
  return Fmt("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n", videoSize / 1024.0,
             audioSize / 1024.0, extraSize / 1024.0, overhead);
}

void PrintReport(TCustomFFmpeg& engine, TTranscodeTables& tables, bool final, int64_t now) {
  // The -1 values reach the progress callback when no video stream is found; time starts huge so
  // that the smallest positive stream position replaces it.
  int32_t frameNumber = -1, fps = -1;
  float quality = -1.0f;
  double time = 1e10;
  TReportLine line;
  const int64_t totalSize = State(engine).FOutputCount > 0 ? OutputSize(State(engine).FOutputFiles[0].get()) : 0;
  bool firstVideo = true;
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    const AVCodecContext* enc = ost.Encoder;
    // -1 for a stream that is copied rather than encoded.
    const float streamQuality =
        ost.EncodingNeeded ? static_cast<float>(ost.Coded.Quality) / static_cast<float>(FF_QP2LAMBDA) : -1.0f;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (!firstVideo) {
        line.Append("q=%2.1f ", streamQuality);
      } else {
        firstVideo = false;
        const float elapsed = static_cast<float>(now - State(engine).FTimerStart) / MicrosecondsPerSecond;
        frameNumber = ost.FrameNumber;
        // No picture written yet: nothing worth reporting.
        if (frameNumber < 1) return;
        // Reports 0 fps until more than a second has passed.
        fps = ReportFps(frameNumber, elapsed);
        quality = streamQuality;
        line.Append("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
        if (final) line.Append("L");
        if (Opt(engine).FQpHist) AppendQpHistogram(engine, line, ost);
        if (enc->flags & AV_CODEC_FLAG_PSNR) AppendPsnr(line, ost, frameNumber, final);
      }
    }
    // Subtitles come now and then: the time written is that of the sound
    // and the pictures.
    const bool media = enc->codec_type == AVMEDIA_TYPE_VIDEO || enc->codec_type == AVMEDIA_TYPE_AUDIO;
    if (media && ost.MuxPosition != AV_NOPTS_VALUE) {
      const double position = static_cast<double>(ost.MuxPosition) * av_q2d(ost.Stream->time_base);
      if (position > 0.0 && position < time) time = position;
    }
  }
  // The floor keeps the bitrate division finite. With no position found, time stays at 1e10 and
  // the bitrate comes out near zero; 1,000,000 bytes at 10 s gives 800 kbit/s.
  if (time < 0.01) time = 0.01;

  if (Opt(engine).FOnProgress || Opt(engine).FVerbose > 0 || final) {
    const double bitRate = static_cast<double>(totalSize) * 8.0 / time / 1000.0;
    line.Append("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, time, bitRate);
    if (Opt(engine).FVerbose > 1) line.Append(" dup=%d drop=%d", State(engine).FFramesDup, State(engine).FFramesDrop);
    // The callback takes the place of the log line, and gets the time in milliseconds.
    if (Opt(engine).FOnProgress)
      Opt(engine).FOnProgress(&engine, frameNumber, fps, ReportDurationMs(time), quality, static_cast<float>(bitRate),
                              totalSize, State(engine).FTotalDuration);
    else if (Opt(engine).FVerbose >= 0 && Opt(engine).FOnLog)
      engine.Log(1, line.Text());
  }
  // The closing byte statistics are logged even when a progress callback is set.
  if (final && Opt(engine).FVerbose >= 0 && Opt(engine).FOnLog)
    engine.Log(1, FinalStatisticsLine(State(engine).FVideoSize, State(engine).FAudioSize, State(engine).FExtraSize,
                                      totalSize));
}
