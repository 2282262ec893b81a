// The conversion component: its task list, workers, events and library loading.
#include "ConverterComponent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "LogRouter.h"
#include "OutputFiles.h"
#include "TaskOptionsApply.h"

namespace {
int OnlineProcessors() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}
}  // namespace

// ---- TConverterTask -----------------------------------------------------------

namespace {

// A stream's length in seconds from its header (-1: none given).
double StreamSeconds(const AVStream* stream) {
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.den <= 0) return -1;
  return double(stream->duration) * stream->time_base.num / stream->time_base.den;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

namespace {

// The share of a target size a two-pass job aims at: the encoders whose
// second pass lands on its rate miss it by about a percent either way; the
// others are tried at their rate first.
constexpr double kTargetShare = 0.985;
// A trial whose file lies within these shares of the size is kept.
constexpr double kLowestShare = 0.975, kHighestShare = 0.997;
constexpr int kTrials = 3;
// More while one trial fitted and another did not, and neither landed (a
// rate control near its floor can answer a rate far off the line).
constexpr int kMostTrials = 5;
// Two trials whose files differ by less than this share tell no slope.
constexpr double kMovedShare = 0.002;
// A pass whose picture came out this much over the rate it was given could
// not get down to it: the picture is measured at the coarsest quality.
constexpr double kReachedShare = 1.05;
// Where the encoder tells its quantisers: a pass with this share of its
// pictures at the coarsest could not get down to its rate.
constexpr double kCoarsestShare = 0.25;
// The picture's rate a size must leave over what it takes at the coarsest
// quality: the two-pass encoders need some room above it (MPEG-4's second
// pass refuses a rate its statistics say the coarsest quantiser exceeds,
// and plans its key pictures finer than the others).
constexpr double kFloorRoom = 1.1;
constexpr double kKeyExcess = 0.25;
constexpr double kToldRoom = 1.02;
// A size is named after at most this many passes made for it; a rate the
// encoder refuses as it opens is raised by a step, this many times at most.
constexpr int kProofs = 3, kRefusals = 8;
constexpr double kRefusedStep = 1.25;
// A rate under this many times the picture's floor is near it.
constexpr double kNearFloor = 1.5;

// Whether a pass could not get its picture down to the rate it was asked:
// a quarter of its pictures at the coarsest quantiser where the encoder
// tells, else well over the rate.
bool Missed(const TConverterTask::TScratchPass& pass, double asked, double seconds) {
  const double written = static_cast<double>(pass.VideoBytes) * 8 / seconds;
  return pass.CoarsestShare >= 0 ? pass.CoarsestShare >= kCoarsestShare && written > asked
                                 : written > asked * kReachedShare;
}

// The option lines less those of one option.
std::string WithoutOption(std::string_view lines, std::string_view name) {
  std::string kept;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (line.substr(0, line.find('=')) == name) continue;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  return kept;
}

// A scratch pass's file as written: its bytes, its video packets' bytes and
// the video's length (from the first packet's time to the last one's end).
TConverterTask::TScratchPass MeasureScratch(const std::string& path) {
  TConverterTask::TScratchPass measured;
  struct stat written {};
  if (stat(path.c_str(), &written) != 0) return measured;
  measured.Bytes = written.st_size;
  AVFormatContext* opened = nullptr;
  if (av::avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return measured;
  const TInputContextPtr file(opened);
  if (av::avformat_find_stream_info(opened, nullptr) < 0) return measured;
  const TPacketPtr packet(av::av_packet_alloc());
  double first = -1, last = 0;
  while (packet && av::av_read_frame(opened, packet.get()) >= 0) {
    const AVStream* stream = opened->streams[packet->stream_index];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      measured.VideoBytes += packet->size;
      if (packet->flags & AV_PKT_FLAG_KEY) measured.KeyBytes += packet->size;
      const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at != AV_NOPTS_VALUE) {
        const double seconds = static_cast<double>(at) * av_q2d(stream->time_base);
        first = first < 0 ? seconds : std::min(first, seconds);
        last = std::max(last, seconds + static_cast<double>(packet->duration) * av_q2d(stream->time_base));
      }
    }
    av::av_packet_unref(packet.get());
  }
  measured.Seconds = first >= 0 ? last - first : 0;
  return measured;
}

// Removes the files a two-pass job's statistics were kept in: every file of
// the folder whose name begins with the prefix.
void RemovePassFiles(const std::string& prefix) {
  if (prefix.empty()) return;
  namespace fs = std::filesystem;
  const fs::path path(prefix);
  const std::string begin = path.filename().string();
  std::error_code error;
  for (fs::directory_iterator it(FolderOf(prefix), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(begin)) fs::remove(it->path(), error);
}

}  // namespace

void TConverterTask::AskStop() {
  RequestStop();
  TLock lock(FScratchPassLock);
  if (FScratchPass) FScratchPass->RequestStop();
}

TConverterTask::TScratchPass TConverterTask::RunScratchPass(int pass, int64_t videoRate, int part, int parts) {
  TOutputOptions options = FOutputOptions;
  options.ExtraOptions += "\npass=" + std::to_string(pass);
  return RunScratchPass(options, videoRate, part, parts);
}

TConverterTask::TScratchPass TConverterTask::RunScratchPass(const TOutputOptions& options, int64_t videoRate, int part,
                                                            int parts) {
  TFFmpeg scratchPass;
  scratchPass.ResetJob();
  scratchPass.SetThreadCount(ThreadCount());
  scratchPass.SetOwnVerbosity(Verbosity());
  scratchPass.SetOnLog([this](TCustomFFmpeg*, int level, const std::string& message) { Log(level, message); });
  // Each pass is its share of the job's progress.
  scratchPass.SetOnProgress([this, part, parts](TCustomFFmpeg*, int32_t frame, int32_t fps, int32_t current,
                                                float quality, float bitRate, int64_t, int32_t total) {
    if (OnProgress()) OnProgress()(this, frame, fps, (total * part + current) / parts, quality, bitRate, 0, total);
  });
  ApplyInputOptions(scratchPass, FInputOptions);
  if (!scratchPass.AddInputFile(FInputOptions.FileName))
    throw FFMpegException("A pass could not open the input: " + scratchPass.LastError());
  ApplyOutputOptions(scratchPass, options, {}, nullptr);
  // The output's own container: its name's type, unless the options force one.
  const std::string scratch = PassLogFileName() + "-scratch" + std::filesystem::path(FOutputName).extension().string();
  if (!scratchPass.AddOutputFile(scratch)) {
    unlink(scratch.c_str());
    throw FFMpegException("A pass could not begin: " + scratchPass.LastError());
  }
  if (videoRate > 0) scratchPass.SetOutputVideoBitRate(videoRate);
  {
    TLock lock(FScratchPassLock);
    FScratchPass = &scratchPass;
  }
  if (FStopAsked) scratchPass.RequestStop();
  scratchPass.Start(false);
  {
    TLock lock(FScratchPassLock);
    FScratchPass = nullptr;
  }
  TScratchPass result = MeasureScratch(scratch);
  for (const TOutputStreamSummary& stream : scratchPass.OutputSummary())
    if (stream.Type == AVMEDIA_TYPE_VIDEO && stream.CoarsestPictures >= 0 && stream.Packets > 0)
      result.CoarsestShare = static_cast<double>(stream.CoarsestPictures) / static_cast<double>(stream.Packets);
  unlink(scratch.c_str());
  if (scratchPass.Failed()) throw FFMpegException("A pass failed: " + scratchPass.ErrorMessage());
  return result;
}

void TConverterTask::RefuseSize(double floorRate, const TOtherBytes& other, double seconds) {
  // The size whose aim leaves the picture a rate besides what is not
  // picture there (a container's share grows with the file).
  const auto sizeFor = [&](double rate) { return (rate * seconds / 8 + other.At(0)) / (kTargetShare - other.Slope); };
  // The size is proven by passes before it is named, as the job's trials
  // would make it. A rate control can need more than the coarsest quality
  // took (MPEG-1 and 2 plan their key pictures finer; libvpx and SVT-AV1
  // spend over a rate near it whatever they are asked), and the library's
  // own refuses a rate its statistics say is too low when it opens, at no
  // cost: a refused rate is raised by a quarter. A file over the size with
  // a quarter of its pictures at the coarsest quantiser has the rate raised
  // to what it wrote, with the same room over it; another is made again at
  // a rate lowered by as much (x264 and libvpx spend over a rate near their
  // floor, and less under a lower one).
  double rate = floorRate * kFloorRoom * kToldRoom, asked = rate;
  double smallest = 0;  // the smallest file a proof wrote
  for (int proofs = 0, refusals = 0; proofs < kProofs && refusals < kRefusals;) {
    TScratchPass proof;
    try {
      proof = RunScratchPass(2, static_cast<int64_t>(asked), 1, FScratchParts);
    } catch (const FFMpegException& refused) {
      if (FStopAsked || StopRequested()) return;
      LogFmt(1, "A pass at %.0f bit/s failed: %s", asked, refused.what());
      rate = asked = asked * kRefusedStep;
      ++refusals;
      continue;
    }
    if (FStopAsked || StopRequested()) return;
    ++proofs;
    const auto bytes = static_cast<double>(proof.Bytes), size = sizeFor(rate);
    LogFmt(1, "A pass at %.0f bit/s for a size of %.0f bytes wrote %.0f bytes", asked, size, bytes);
    if (proof.VideoBytes <= 0) break;
    smallest = smallest > 0 ? std::min(smallest, bytes) : bytes;
    if (bytes <= size * kHighestShare) break;
    const double pictureRate = static_cast<double>(proof.VideoBytes) * 8 / seconds;
    if (proof.CoarsestShare >= kCoarsestShare) {
      rate = asked = pictureRate * kFloorRoom * kToldRoom;
    } else {
      const double notPicture = bytes - static_cast<double>(proof.VideoBytes);
      asked *= std::max(0.1, (size * kTargetShare - notPicture) / static_cast<double>(proof.VideoBytes));
    }
  }
  // (ASF pads its packets: a smaller picture can leave the file as it was.)
  const double named = std::max(sizeFor(rate), smallest / kTargetShare);
  throw FFMpegException(FTarget.TooSmall(static_cast<int64_t>(std::ceil(named))));
}

double TConverterTask::CheckPictureFloor(bool statistics, double aim, TOtherBytes& other, double seconds) {
  if (FTarget.CoarsestQuality.empty() || !FTarget.TooSmall) return 0;
  // A first pass at the coarsest quality: the second pass then plans from
  // pictures coded as coarsely as they can be, and takes any rate over what
  // they took. An encoder whose first pass writes no picture is measured in
  // one pass without statistics.
  TOutputOptions coarsest = FOutputOptions;
  coarsest.ExtraOptions =
      WithoutOption(coarsest.ExtraOptions, "pass") + (statistics ? "\npass=1\n" : "\n") + FTarget.CoarsestQuality;
  coarsest.VideoBitrate = coarsest.MaxRate = coarsest.MinRate = coarsest.BufferSize = -1;
  const TScratchPass floor = RunScratchPass(coarsest, -1, 1, FScratchParts);
  if (FStopAsked || StopRequested() || floor.VideoBytes <= 0) return 0;
  // The library's second pass plans key pictures at a fifth under the
  // coarsest quantiser (24.8 for 31): they take up to a quarter more there.
  const double bytes =
      static_cast<double>(floor.VideoBytes) + (statistics ? kKeyExcess * static_cast<double>(floor.KeyBytes) : 0);
  const double floorRate = bytes * 8 / (floor.Seconds > 0 ? floor.Seconds : seconds);
  // What is not picture in two files of different sizes: its growth with
  // the file.
  const double floorOther = static_cast<double>(floor.Bytes - floor.VideoBytes);
  if (other.Bytes > 0 && std::abs(other.Bytes - static_cast<double>(floor.Bytes)) > 1000)
    other.Slope = std::clamp((other.Other - floorOther) / (other.Bytes - static_cast<double>(floor.Bytes)), 0.0, 0.5);
  const double videoRate = (aim - other.At(aim)) * 8 / seconds;
  LogFmt(1, "At its coarsest quality the picture takes %.0f bit/s; the size leaves it %.0f bit/s", floorRate,
         videoRate);
  // (The refusal returns only when a stop came meanwhile.)
  if (videoRate < floorRate * kFloorRoom) RefuseSize(floorRate, other, seconds);
  return floorRate;
}

bool TConverterTask::RunEarlierPasses() {
  // With a size, every encoder gets a trial second pass, whose size
  // corrects the rate of the last one: none lands on its rate surely (x264
  // wrote 8 s of a detailed picture 4 % over, MPEG-4 100 s of a grainy one
  // 3.6 % over, on a player's profile 7.6 %).
  const int parts = FScratchParts = FTarget.Bytes > 0 ? 3 : 2;
  const TScratchPass first = RunScratchPass(1, -1, 0, parts);
  if (FStopAsked || StopRequested()) return false;
  // A first pass of libvpx writes no picture, only its statistics: the
  // length is then the job's.
  const double seconds = first.Seconds > 0 ? first.Seconds : TotalDuration() / 1000.0;
  if (FTarget.Bytes <= 0 || first.Bytes <= 0 || seconds <= 0) return true;
  // What is not picture (the sound, the container) stays as the first pass
  // wrote it; the picture gets the rest, a little under the size.
  const double aim = kTargetShare * static_cast<double>(FTarget.Bytes);
  // (A first pass without a picture tells nothing of the container's
  // growth with it.)
  TOtherBytes others{first.VideoBytes > 0 ? static_cast<double>(first.Bytes) : 0,
                     static_cast<double>(first.Bytes - first.VideoBytes)};
  const double other = others.Other;
  auto rate = static_cast<int64_t>(std::max(0.0, aim - other) * 8 / seconds);
  // A pass that could not get its picture down to the rate it was given
  // has the picture measured at its coarsest, and a size that leaves it
  // less is refused before the last pass (the encoder would miss the size,
  // or refuse the rate).
  const auto rateOf = [seconds](const TScratchPass& pass) {
    return static_cast<double>(pass.VideoBytes) * 8 / seconds;
  };
  // The library's own rate control plans its second pass from the first
  // pass's statistics, and refuses a rate they say the picture cannot get
  // to: its first pass is made again at the coarsest quality.
  const AVCodec* encoder = av::avcodec_find_encoder_by_name(FOutputOptions.VideoCodec.c_str());
  const bool statistics = first.VideoBytes > 0 && encoder && !encoder->wrapper_name;
  double floorRate = -1;
  const auto checkFloor = [&] {
    floorRate = CheckPictureFloor(statistics, aim, others, seconds);
    return !(FStopAsked || StopRequested());
  };
  LogFmt(1,
         "The first pass wrote %.0f bit/s of picture for %d asked, %.0f %% of its pictures at the coarsest quantiser",
         rateOf(first), FOutputOptions.VideoBitrate, first.CoarsestShare * 100);
  if (rate <= 0 || Missed(first, FOutputOptions.VideoBitrate, seconds)) {
    if (!checkFloor()) return false;
    // What is not picture, as it grows with the file.
    if (floorRate >= 0) rate = static_cast<int64_t>(std::max(0.0, aim - others.At(aim)) * 8 / seconds);
  }
  if (rate <= 0) return true;
  // Trials until one lands within a percent under the aim or a little
  // over it; the last pass at the same rate writes the same file.
  // The highest rate tried whose file fitted and the lowest whose file did
  // not, with their files' sizes.
  int64_t fitting = -1, over = -1;
  double fittingSize = 0, overSize = 0;
  // The trial before, for the line through two trials on one side.
  int64_t lastRate = -1;
  double lastSize = 0;
  bool untried = false;
  for (int trials = 0; parts == 3 && (trials < kTrials || (trials < kMostTrials && fitting > 0 && over > fitting));
       ++trials) {
    TScratchPass trial;
    try {
      trial = RunScratchPass(2, rate, 1, parts);
    } catch (const FFMpegException& refused) {
      LogFmt(1, "A trial pass at %lld bit/s failed: %s", static_cast<long long>(rate), refused.what());
      // A second pass that refused its rate, maybe under what the picture
      // takes at its coarsest: measured (a size that leaves it less is
      // refused), the rate is raised over that and tried once more. Over
      // it already, the encoder's rate control needs what its first pass
      // wrote (MPEG-1 and 2 twice what their coarsest quantiser takes).
      if (floorRate < 0 && !checkFloor()) return false;
      const auto raised = static_cast<int64_t>(floorRate * kFloorRoom);
      if (raised <= rate) {
        RefuseSize(std::max(floorRate, rateOf(first)), others, seconds);
        return false;
      }
      rate = raised;
      try {
        trial = RunScratchPass(2, rate, 1, parts);
      } catch (const FFMpegException&) {
        if (FStopAsked || StopRequested()) return false;
        // Refused over its floor too: the smallest file a trial wrote
        // tells the size, else passes prove one.
        if (over > 0) throw FFMpegException(FTarget.TooSmall(static_cast<int64_t>(std::ceil(overSize / kTargetShare))));
        RefuseSize(std::max(floorRate, rateOf(first)), others, seconds);
        return false;
      }
    }
    if (FStopAsked || StopRequested()) return false;
    LogFmt(1, "A trial pass at %lld bit/s wrote %lld bytes, %.0f bit/s of picture", static_cast<long long>(rate),
           static_cast<long long>(trial.Bytes), rateOf(trial));
    untried = false;
    const double size = static_cast<double>(trial.Bytes), target = static_cast<double>(FTarget.Bytes);
    if (size <= target && rate > fitting) {
      fitting = rate;
      fittingSize = size;
    }
    if (size <= target * kHighestShare && size >= target * kLowestShare) break;
    if (size > target && Missed(trial, static_cast<double>(rate), seconds)) {
      // Measured already, asked near it and at its coarsest quantiser: the
      // encoder's rate control cannot get as low as its coarsest quality
      // did, and what this pass wrote is the floor. Well over it, or where
      // the encoder does not tell its quantisers (x264 and libvpx spend over
      // a rate near their floor, and less under a lower one), the next
      // trial corrects it.
      if (floorRate >= 0 && trial.CoarsestShare >= kCoarsestShare &&
          static_cast<double>(rate) < kNearFloor * floorRate) {
        RefuseSize(rateOf(trial), others, seconds);
        return false;
      }
      if (floorRate < 0 && !checkFloor()) return false;
    }
    const double trialOther = static_cast<double>(trial.Bytes - trial.VideoBytes);
    if (trial.VideoBytes <= 0 || aim <= trialOther) break;
    if (size > target && (over < 0 || rate < over)) {
      over = rate;
      overSize = size;
    }
    // Between a rate that fitted and one that did not, the rate whose size
    // the line between them puts at the aim: an encoder's size can jump
    // with its rate (MPEG-4 from 11.1 to 12.4 MB between 758 and 804
    // kbit/s, its quantiser from 3 to 2), so a rate scaled by one trial
    // alone can step over both. Two trials on one side: the rate the line
    // through them puts at the aim, as a rate control near its floor can
    // answer a rate with much less than its share (MPEG-1 on an easy
    // picture: 13.9 kbit/s less wrote 6.1 KB less, not 10.5 KB).
    const double slope =
        lastRate > 0 && lastRate != rate ? (size - lastSize) / static_cast<double>(rate - lastRate) : 0;
    const int64_t tried = rate;
    if (fitting > 0 && over > fitting)
      rate = fitting + static_cast<int64_t>(static_cast<double>(over - fitting) *
                                            std::clamp((aim - fittingSize) / (overSize - fittingSize), 0.1, 0.9));
    else if (slope > 0 && std::abs(size - lastSize) > kMovedShare * size)
      rate = static_cast<int64_t>(std::clamp(static_cast<double>(rate) + (aim - size) / slope,
                                             static_cast<double>(rate) / 2, static_cast<double>(rate) * 2));
    else
      rate =
          static_cast<int64_t>(static_cast<double>(rate) * (aim - trialOther) / static_cast<double>(trial.VideoBytes));
    lastRate = tried;
    lastSize = size;
    // The library's own second pass refuses a rate under what the picture
    // takes at its coarsest; the others' files still shrink under it
    // (libvpx asked 107 kbit/s wrote less than asked 126, over its floor).
    if (statistics) rate = std::max(rate, static_cast<int64_t>(floorRate));
    untried = true;
  }
  // The trials ran out with a rate not tried: the file is made at the
  // highest one tried that fitted (a container whose share moves in steps,
  // as ASF's packets, can take a last correction over the size).
  if (untried && fitting > 0) rate = fitting;
  LogFmt(1, "Two passes: the sound and the container take %lld bytes; the picture gets %lld bit/s",
         static_cast<long long>(other), static_cast<long long>(rate));
  SetOutputVideoBitRate(rate);
  return true;
}

void TConverterTask::Transcode() {
  // The worker's id is known only here; nothing logs on this thread before.
  SetThreadId(CurrentThreadId());
  // A stop that came while the task was being started is not lost.
  if (FStopAsked) RequestStop();
  const bool twoPass = Pass() == 2;
  struct TPassFiles {
    std::string Prefix;
    ~TPassFiles() { RemovePassFiles(Prefix); }
  } passFiles{twoPass ? PassLogFileName() : std::string()};
  const TProgressEvent progress = OnProgress();
  if (twoPass) {
    if (!RunEarlierPasses()) return;
    // The last pass is the last part of the progress.
    const int parts = FScratchParts;
    SetOnProgress([progress, parts](TCustomFFmpeg* sender, int32_t frame, int32_t fps, int32_t current, float quality,
                                    float bitRate, int64_t size, int32_t total) {
      if (progress)
        progress(sender, frame, fps, total > 0 ? (total * (parts - 1) + current) / parts : current, quality, bitRate,
                 size, total);
    });
  }
  struct TRestore {
    TConverterTask& Task;
    TProgressEvent Progress;
    ~TRestore() { Task.SetOnProgress(Progress); }
  } restore{*this, progress};
  // The output's own error code says why a write failed (a full disk).
  try {
    TFFmpeg::Transcode();
  } catch (const std::exception&) {
    if (const int error = OutputWriteError(); error < 0) NoteSystemError(AVUNERROR(error));
    throw;
  }
  // A write the muxer could not make stays on the output as its error; the
  // job has not written its file then.
  if (const int error = OutputWriteError(); error < 0) {
    NoteSystemError(AVUNERROR(error));
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av::av_strerror(error, reason, sizeof reason);
    throw FFMpegException(Fmt("Could not write '%s': %s", FOutputName, reason));
  }
}

void TConverterTask::NoteSystemError(int code) {
  FSystemError = code;
  FEnvironmentFault = IsEnvironmentError(code, FolderOf(FOutputName));
}

TConverterTask::~TConverterTask() {
  Destroy();
  // A task that never reached its end: its output was never begun.
  if (!FPartialName.empty()) unlink(FPartialName.c_str());
}

void TConverterTask::NoteDeclaredLengths(int64_t startTime) {
  FDeclaredSeconds = FDeclaredVideoSeconds = FDeclaredAudioSeconds = -1;
  FStartSeconds = std::max<int64_t>(0, startTime) / 1e6;
  const AVFormatContext* input = OpenedInput();
  if (!input) return;
  // Only what the headers say: a length guessed from time stamps or the bit
  // rate is no promise a cut file breaks.
  if (input->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return;
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0) FDeclaredSeconds = input->duration / 1e6;
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    const AVStream* stream = input->streams[s];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      FDeclaredVideoSeconds = std::max(FDeclaredVideoSeconds, StreamSeconds(stream));
    else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      FDeclaredAudioSeconds = std::max(FDeclaredAudioSeconds, StreamSeconds(stream));
  }
}

double TConverterTask::ExpectedSeconds() const {
  // A job told to stop early ends where it was told to.
  if (HasOutputLimit()) return -1;
  double expected = -1;
  for (const TOutputStreamSummary& stream : OutputSummary()) {
    if (stream.FileIndex != 0 || stream.Packets == 0) continue;
    // A stream's own declared length where its header gives one, else the
    // whole file's (a sound track may rightly end before the picture).
    double declared = stream.Type == AVMEDIA_TYPE_VIDEO   ? FDeclaredVideoSeconds
                      : stream.Type == AVMEDIA_TYPE_AUDIO ? FDeclaredAudioSeconds
                                                          : -1;
    if (declared <= 0) declared = FDeclaredSeconds;
    expected = std::max(expected, declared);
  }
  if (expected <= 0) return -1;
  expected -= FStartSeconds;
  // A start given with the output's options (after the open) drops what
  // lies before it just the same.
  if (StartTime() > 0) expected -= StartTime() / 1e6;
  if (RecordingTime() != INT64_MAX) expected = std::min(expected, RecordingTime() / 1e6);
  return expected > 0 ? expected : -1;
}

void TConverterTask::FinishOutput(bool replace, bool verify, bool strict) {
  if (FPartialName.empty()) return;
  const std::string partial = std::exchange(FPartialName, std::string());
  FWrittenName.clear();
  FCheck = TOutputCheck{};
  // The lock goes with the file, whatever becomes of it.
  const TFileLock lock = std::move(FPartialLock);
  const auto failWith = [this, &partial](std::string message, int code = 0) {
    unlink(partial.c_str());
    if (code != 0) NoteSystemError(code);
    Log(-1, message);
    FailAfterEnd(std::move(message));
  };
  // What was written: from the first packet's time to the last one's end.
  double first = 0, last = 0;
  int64_t packets = 0;
  for (const TOutputStreamSummary& stream : OutputSummary()) {
    if (stream.FileIndex != 0 || stream.Packets == 0) continue;
    first = packets == 0 ? stream.Start : std::min(first, stream.Start);
    last = packets == 0 ? stream.End : std::max(last, stream.End);
    packets += stream.Packets;
  }
  FWrittenSeconds = packets > 0 ? std::max(0.0, last - first) : -1;
  FExpectedSeconds = ExpectedSeconds();
  if (Failed()) {
    // A failure after the transcode's own end (a write error) ends it too.
    // The user knows the output by its final name, not the partial one.
    std::string message = ErrorMessage();
    for (size_t at; (at = message.find(partial)) != std::string::npos;)
      message.replace(at, partial.size(), FOutputName);
    FailAfterEnd(std::move(message));
    unlink(partial.c_str());
    return;
  }
  struct stat info {};
  if (stat(partial.c_str(), &info) != 0) {
    const int error = errno;
    // A stopped job that wrote nothing may have had its file removed.
    if (!Finished() && packets == 0) return;
    return failWith(Fmt("The output '%s' is gone: %s", FOutputName, std::strerror(error)), error);
  }
  std::string error;
  int code = 0;
  if (!Finished()) {
    // Stopped: what holds media is kept, named as cut short, and never in
    // place of a file.
    if (packets == 0) {
      unlink(partial.c_str());
      return;
    }
    FWrittenName = MoveIntoPlace(partial, StoppedName(FOutputName, FWrittenSeconds), false, error, &code);
    if (FWrittenName.empty()) failWith(error, code);
    return;
  }
  // A picture that took more than its size left it, though its first
  // passes did not show it, fails as the size's fault.
  if (FTarget.Bytes > 0 && info.st_size > FTarget.Bytes && FTarget.TooSmall)
    return failWith(
        FTarget.TooSmall(static_cast<int64_t>(std::ceil(static_cast<double>(info.st_size) / kTargetShare))));
  if (verify) {
    const auto started = std::chrono::steady_clock::now();
    FCheck = CheckOutputFile(partial, OutputSummary());
    if (!FCheck.Passed) return failWith(Fmt("The output '%s' failed its check: %s", FOutputName, FCheck.Failure));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    LogFmt(1, "The output '%s' passed its check in %.3f s: %s", FOutputName, took.count(), FCheck.Summary());
    // What the check could not decide is the file's warning, not its failure.
    for (const std::string& warning : FCheck.Warnings) WarnFmt("%s", warning);
  }
  // Compared with what the input promised, not with what was encoded: a cut
  // input encodes completely and still ends early.
  if (FExpectedSeconds > 0 && FWrittenSeconds < FExpectedSeconds - std::max(1.0, 0.02 * FExpectedSeconds)) {
    const std::string shorter =
        Fmt("it lasts %.1f s, but its input declares %.1f s", FWrittenSeconds, FExpectedSeconds);
    if (strict) return failWith(Fmt("The output '%s' is shorter than its input: %s", FOutputName, shorter));
    WarnFmt("The output is shorter than its input: %s", shorter);
  }
  FWrittenName = MoveIntoPlace(partial, FOutputName, replace, error, &code);
  if (FWrittenName.empty()) failWith(error, code);
}

// ---- TFFmpegList ----------------------------------------------------------------

int TFFmpegList::Count() const { return static_cast<int>(FItems.size()); }

TConverterTask* TFFmpegList::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range(Fmt("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)].get();
}

int TFFmpegList::Add(std::unique_ptr<TConverterTask> task) {
  TRecursiveLock lock(RegistryLock());
  task->SetIndex(Count());
  FItems.push_back(std::move(task));
  return Count() - 1;
}

namespace {

// A task given up after a stop it did not answer is never freed: its thread
// may still be inside it.
void Destroy(std::unique_ptr<TConverterTask>& task) {
  if (task && task->FGivenUp)
    static_cast<void>(task.release());
  else
    task.reset();
}

}  // namespace

void TFFmpegList::Clear() {
  std::vector<std::unique_ptr<TConverterTask>> gone;
  {
    TRecursiveLock lock(RegistryLock());
    gone.swap(FItems);
  }
  // Destroyed outside the lock: a task waits for its worker, which may be
  // logging and so waiting for the registry lock.
  for (auto& task : gone) Destroy(task);
}

void TFFmpegList::Delete(int index) {
  Items(index);
  std::unique_ptr<TConverterTask> gone;
  {
    TRecursiveLock lock(RegistryLock());
    gone = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    for (int i = index; i < Count(); ++i) FItems[static_cast<size_t>(i)]->SetIndex(i);
  }
  Destroy(gone);
}

TConverterTask* TFFmpegList::FindByThread(uint64_t threadId) const {
  for (const auto& task : FItems)
    if (task->ThreadId() == threadId) return task.get();
  return nullptr;
}

// ---- The one-at-a-time worker ------------------------------------------------

// Runs queued tasks one after another on one thread, each 100 ms after it
// was queued, in queue order.
class TTaskSequencer {
 public:
  explicit TTaskSequencer(TCustomConverterComponent& owner) : FOwner(owner) {}
  ~TTaskSequencer() {
    {
      TLock lock(FQueueLock);
      FQuit = true;
    }
    FQueueChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Post(int index) {
    TLock lock(FQueueLock);
    if (!FThread.joinable()) FThread = std::thread([this] { Loop(); });
    FQueue.push_back({Clock::now() + std::chrono::milliseconds(100), index});
    FQueueChanged.notify_all();
  }

  // Forgets the queued runs.
  void Cancel() {
    TLock lock(FQueueLock);
    FQueue.clear();
  }

  // Forgets the queued runs and waits until a run that has begun has
  // returned, so that the task list can change under it. Not from the
  // sequencer's own thread (an event handler), which cannot wait for itself.
  void CancelAndWait() {
    TLock lock(FQueueLock);
    FQueue.clear();
    if (std::this_thread::get_id() != FThread.get_id())
      while (FBusy) lock.Wait(FQueueChanged);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct TQueued {
    Clock::time_point Due;
    int Index;
  };

  void Loop() {
    TLock lock(FQueueLock);
    while (!FQuit) {
      if (FQueue.empty()) {
        lock.Wait(FQueueChanged);
        continue;
      }
      const TQueued next = FQueue.front();
      if (Clock::now() < next.Due) {
        lock.WaitUntil(FQueueChanged, next.Due);
        continue;
      }
      FQueue.pop_front();
      FBusy = true;
      lock.Unlock();
      FOwner.RunDelayedTask(next.Index);
      lock.Lock();
      FBusy = false;
      FQueueChanged.notify_all();
    }
  }

  TCustomConverterComponent& FOwner;
  // Guards the queue and the two flags below; the caller's thread takes it
  // to post and cancel, the sequencer's thread to take the next run.
  TMutex FQueueLock;
  std::condition_variable FQueueChanged;
  std::deque<TQueued> FQueue GUARDED_BY(FQueueLock);
  bool FBusy GUARDED_BY(FQueueLock) = false;  // a run has been taken from the queue and not yet returned
  bool FQuit GUARDED_BY(FQueueLock) = false;
  // Started by the first Post (under FQueueLock) and joined by the
  // destructor; its id is compared by CancelAndWait.
  std::thread FThread;
};

// ---- TCustomConverterComponent ------------------------------------------------

TCustomConverterComponent::TCustomConverterComponent() : FSequencer(std::make_unique<TTaskSequencer>(*this)) {
  RegisterComponent(this);
}

TCustomConverterComponent::~TCustomConverterComponent() { Shutdown(); }

void TCustomConverterComponent::Shutdown() {
  // Out of the registry first: the log router finds the component there.
  UnregisterComponent(this);
  {
    // Waits for an event in progress on another thread; after this block
    // no event is raised and no task starts.
    TRecursiveLock lock(FLock);
    if (FDestroying.exchange(true)) return;
    StopOpening();
    FPendingCount = 0;
    FSequencer->Cancel();
    for (int i = 0; i < FTasks.Count(); ++i) {
      FTasks.Items(i)->FStopAsked = true;
      FTasks.Items(i)->AskStop();
    }
  }
  DisarmStopWatch();
  std::vector<TConverterTask*> tasks;
  for (int i = 0; i < FTasks.Count(); ++i) tasks.push_back(FTasks.Items(i));
  GiveUpStuckTasks(tasks, false);
  // A task running on the sequencer ends at its next loop turn.
  FSequencer.reset();
  FTasks.Clear();
}

void TCustomConverterComponent::ApplyLibraryLogLevel() {
  av::av_log_set_level(AvLogLevelFromVerbosity(FLogLevel - 1));
  SetCurrentLibraryLogLevel(VerbosityFromAvLogLevel(av::av_log_get_level()));
}

bool TCustomConverterComponent::LoadLibraries(const std::string& folder, bool versioned) {
  if (!LoadFFmpegLibraries(folder, versioned)) {
    FLastError = LastLoadError();
    return false;
  }
  av::av_log_set_callback(LibraryLogRouter);
  ApplyLibraryLogLevel();
  return true;
}

void TCustomConverterComponent::SetLogLevel(TLogLevel level) {
  FLogLevel = level;
  if (LibrariesLoaded()) ApplyLibraryLogLevel();
}

int TCustomConverterComponent::AddTask(const std::string& inputFile, TInputOptions* options) {
  FLastErrorIsEnvironmentFault = false;
  if (const std::string missing = MissingLibraryMessage(); !missing.empty()) {
    FLastError = missing;
    FLastErrorIsEnvironmentFault = true;
    return -1;
  }
  auto task = std::make_unique<TConverterTask>();
  // The lines the open logs are this task's, under the index it will get.
  task->SetIndex(FTasks.Count());
  const TLogOwnerScope owner(task.get());
  try {
    task->ResetJob();
    task->SetVerbosity(FLogLevel - 1);
    // Before the input is opened: its decoders take the count too.
    task->SetThreadCount(FCodecThreads > 0 ? FCodecThreads.load() : OnlineProcessors());
    if (options) {
      if (options->FileName.empty()) options->FileName = inputFile;
      task->FInputOptions = *options;
      ApplyInputOptions(*task, task->FInputOptions);
    } else {
      task->FInputOptions = TInputOptions{};
    }
    task->SetExternalStop(FStopSignal);
    {
      TLock lock(FOpeningLock);
      FOpeningTask = task.get();
    }
    struct TOpened {
      TCustomConverterComponent& Owner;
      ~TOpened() {
        TLock lock(Owner.FOpeningLock);
        Owner.FOpeningTask = nullptr;
      }
    } opened{*this};
    // The open seeks to the start position and forgets it.
    const int64_t startTime = task->StartTime();
    if (!task->AddInputFile(inputFile)) {
      FLastError = task->LastError();
      return -1;
    }
    task->NoteDeclaredLengths(startTime);
    // A stop asked for while the open was ending: the task is not added.
    if (task->StopRequested() || (task->ExternalStop() && task->ExternalStop()->load() != 0)) {
      FLastError = OpenErrorText(inputFile, AVERROR_EXIT);
      return -1;
    }
  } catch (const std::exception& e) {
    FLastError = e.what();
    return -1;
  }
  // The events pass the task's gate (see TConverterTask::FGate).
  const std::shared_ptr<TConverterTask::TEventGate> gate = task->FGate;
  task->SetOnLog([this, gate](TCustomFFmpeg* sender, int level, const std::string& message) {
    // A warning the job has just kept (WarnFmt logs the kept text itself)
    // is told once, with the task's result, not also as a line. The engine
    // logs on the thread that keeps its warnings.
    if (!sender->Warnings().empty() && &message == &sender->Warnings().back()) return;
    TRecursiveLock passing(gate->Lock);
    if (gate->Open) HandleLog(sender, level, message);
  });
  task->SetOnProgress([this, gate](TCustomFFmpeg* sender, int32_t frameNumber, int32_t fps, int32_t currentDuration,
                                   float quality, float bitRate, int64_t currentSize, int32_t totalOutputDuration) {
    TRecursiveLock passing(gate->Lock);
    if (gate->Open)
      HandleProgress(sender, frameNumber, fps, currentDuration, quality, bitRate, currentSize, totalOutputDuration);
  });
  task->SetOnTerminate([this, gate](TCustomFFmpeg* sender) {
    TRecursiveLock passing(gate->Lock);
    if (!gate->Open) return;
    gate->Ended = true;
    HandleTerminate(sender);
  });
  return FTasks.Add(std::move(task));
}

bool TCustomConverterComponent::SetTaskOutput(int index, const std::string& outputFile, TOutputOptions* options) {
  TConverterTask* task = FTasks.Items(index);
  FLastErrorIsEnvironmentFault = false;
  const TLogOwnerScope owner(task);
  try {
    if (options) {
      if (options->FileName.empty()) options->FileName = outputFile;
      task->FOutputOptions = *options;
      THookReceivers hooks;
      hooks.BeforeHook = [this](TCustomFFmpeg* sender, int64_t pts, THookAction& action) {
        HandleBeforeHook(sender, pts, action);
      };
      hooks.CustomHook = [this](TCustomFFmpeg* sender, TBitmap& bitmap, int32_t frameNumber, int64_t pts, bool& update,
                                bool& stopHook) {
        HandleCustomHook(sender, bitmap, frameNumber, pts, update, stopHook);
      };
      // An option line the engine refuses is left out, not the whole task.
      task->FRefusedLines.clear();
      ApplyOutputOptions(*task, task->FOutputOptions, hooks, &task->FRefusedLines);
    } else {
      task->FOutputOptions = TOutputOptions{};
    }
    // The container is the final name's, whatever the partial name says.
    const bool guessed = !task->OutputFormat();
    if (guessed) task->SetOutputContainer(av::av_guess_format(nullptr, outputFile.c_str(), nullptr));
    if (!task->OutputFormat()) {
      FLastError = Fmt("Unable to find a suitable output format for '%s'", outputFile);
      return false;
    }
    // The partial name is taken exclusively, so that two jobs never share one.
    const std::string partial = PartialNameFor(outputFile);
    int code = 0;
    TFileLock lock = ReserveFile(partial, outputFile, FLastError, &code);
    if (!lock) {
      if (guessed) task->SetOutputContainer(nullptr);
      FLastErrorIsEnvironmentFault = IsEnvironmentError(code, FolderOf(outputFile));
      return false;
    }
    if (!task->AddOutputFile(partial)) {
      unlink(partial.c_str());
      FLastError = task->LastError();
      // The name the caller knows, not the partial one.
      for (size_t at; (at = FLastError.find(partial)) != std::string::npos;)
        FLastError.replace(at, partial.size(), outputFile);
      return false;
    }
    task->FOutputName = outputFile;
    task->FPartialName = partial;
    task->FPartialLock = std::move(lock);
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
}

void TCustomConverterComponent::SetTaskTargetSize(int index, TTargetSize target) {
  FTasks.Items(index)->FTarget = std::move(target);
}

void TCustomConverterComponent::AddTaskWarning(int index, const std::string& warning) {
  FTasks.Items(index)->AddWarning(warning);
}

TConverterTask* TCustomConverterComponent::TaskOf(const TCustomFFmpeg* engine) {
  if (!engine) return nullptr;
  for (int i = 0; i < FTasks.Count(); ++i)
    if (FTasks.Items(i) == engine) return FTasks.Items(i);
  TLock lock(FOpeningLock);
  return FOpeningTask == engine ? FOpeningTask : nullptr;
}

void TCustomConverterComponent::RemoveTask(int index) {
  TConverterTask* task = FTasks.Items(index);
  if (task->Running()) {
    DisarmStopWatch();
    task->AskStop();
    GiveUpStuckTasks({task}, false);
  }
  FTasks.Delete(index);
}

void TCustomConverterComponent::ClearTaskList() {
  std::vector<TConverterTask*> tasks;
  {
    // Nothing is chained any more, and a delayed start already under way
    // stops as it begins.
    TRecursiveLock lock(FLock);
    FPendingCount = 0;
    for (int i = 0; i < FTasks.Count(); ++i) {
      FTasks.Items(i)->FStopAsked = true;
      tasks.push_back(FTasks.Items(i));
    }
  }
  // A task still running stops; one that does not is given up.
  DisarmStopWatch();
  for (TConverterTask* task : tasks)
    if (task->Running()) task->AskStop();
  GiveUpStuckTasks(tasks, false);
  // A delayed start must not look its task up in a list that is changing.
  FSequencer->CancelAndWait();
  FTasks.Clear();
  FLastError.clear();
  FParallelCount = 0;
}

void TCustomConverterComponent::StartTasks(int parallelCount) {
  ClearLogList();
  TRecursiveLock lock(FLock);
  FNextTaskIndex = 0;
  FFinishedCount = 0;
  FParallelCount = parallelCount;
  FPendingCount = FTasks.Count();
  const int starts = parallelCount <= 0 ? 1 : parallelCount;
  for (int i = 0; i < starts && FPendingCount > 0; ++i) StartNextTask();
}

void TCustomConverterComponent::StartNextTask() {
  TRecursiveLock lock(FLock);
  if (FPendingCount <= 0 || FDestroying) return;
  --FPendingCount;
  // Counted on before the start: a task that fails its start check
  // terminates inside RunTask and chains the next one from there.
  const int index = FNextTaskIndex++;
  if (FParallelCount <= 0)
    FSequencer->Post(index);
  else
    RunTask(index);
}

void TCustomConverterComponent::RunDelayedTask(int index) {
  {
    TRecursiveLock lock(FLock);
    if (FDestroying || index >= FTasks.Count()) return;
    TConverterTask* task = FTasks.Items(index);
    // StopAll has delivered (or is delivering) this task's termination.
    if (task->FStopAsked) return;
    FSequencedTask = task;
  }
  RunTask(index);
  TRecursiveLock lock(FLock);
  FSequencedTask = nullptr;
}

void TCustomConverterComponent::RunTask(int index) {
  TConverterTask* task = FTasks.Items(index);
  task->SetProgressInterval(int64_t{FProgressInterval} * 1000);
  task->SetVerbosity(FLogLevel - 1);
  if (FParallelCount <= 0) {
    task->SetThreadId(CurrentThreadId());
    task->Start(false, FThreadPriority);
    return;
  }
  // The worker records its own id when it begins (TConverterTask::Transcode).
  if (TFFmpegThread* worker = task->Start(true, FThreadPriority))
    worker->Resume();
  else
    task->SetThreadId(0);
}

void TCustomConverterComponent::StopOpening() {
  FProbe.Stop();
  TLock lock(FOpeningLock);
  if (FOpeningTask) FOpeningTask->RequestStop();
}

void TCustomConverterComponent::StopAll() {
  StopOpening();
  TRecursiveLock lock(FLock);
  FPendingCount = 0;
  for (int i = 0; i < FTasks.Count(); ++i) {
    TConverterTask* task = FTasks.Items(i);
    task->FStopAsked = true;
    // The sequencer is about to start this one: it will stop as it begins.
    // Stopping it here as well would deliver a second termination.
    if (task == FSequencedTask && !task->Running() && !task->Terminated()) continue;
    if (task->Running())
      task->AskStop();
    else
      task->Stop();
  }
  ArmStopWatch();
}

void TCustomConverterComponent::ArmStopWatch() {
  TLock lock(FWatchLock);
  if (!FWatchArmed) FWatchDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(FStopGrace.load());
  FWatchArmed = true;
  if (!FWatch.joinable()) FWatch = std::thread([this] { WatchStop(); });
  FWatchWake.notify_all();
}

void TCustomConverterComponent::DisarmStopWatch() {
  std::thread watch;
  {
    TLock lock(FWatchLock);
    FWatchQuit = true;
    FWatchWake.notify_all();
    watch = std::move(FWatch);
  }
  if (watch.joinable()) watch.join();
  TLock lock(FWatchLock);
  FWatchQuit = false;
  FWatchArmed = false;
}

void TCustomConverterComponent::WatchStop() {
  TLock lock(FWatchLock);
  while (!FWatchQuit) {
    if (!FWatchArmed) {
      lock.Wait(FWatchWake);
      continue;
    }
    if (std::chrono::steady_clock::now() < FWatchDue) {
      lock.WaitUntil(FWatchWake, FWatchDue);
      continue;
    }
    FWatchArmed = false;
    lock.Unlock();
    std::vector<TConverterTask*> asked;
    {
      TRecursiveLock tasks(FLock);
      for (int i = 0; i < FTasks.Count(); ++i)
        if (FTasks.Items(i)->FStopAsked) asked.push_back(FTasks.Items(i));
    }
    GiveUpStuckTasks(asked, true);
    lock.Lock();
  }
}

void TCustomConverterComponent::GiveUpStuckTasks(const std::vector<TConverterTask*>& tasks, bool report) {
  // A task the sequencer runs holds the sequencer's own thread: it cannot be
  // left behind, only waited for.
  const auto stuck = [this](TConverterTask* task) {
    TRecursiveLock lock(FLock);
    return task->Running() && !task->FGivenUp && task != FSequencedTask;
  };
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(FStopGrace.load());
  while (std::chrono::steady_clock::now() < due && std::any_of(tasks.begin(), tasks.end(), stuck))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (TConverterTask* task : tasks) {
    if (!stuck(task)) continue;
    {
      // After a termination under way has been delivered, or never.
      TRecursiveLock passing(task->FGate->Lock);
      if (task->FGate->Ended) continue;
      task->FGate->Open = false;
    }
    task->FGivenUp = true;
    task->SetThreadId(0);
    if (!task->FPartialName.empty()) unlink(task->FPartialName.c_str());
    task->FPartialName.clear();
    TRecursiveLock lock(FLock);
    if (!report || FDestroying) continue;
    const std::string message =
        Fmt("The conversion of '%s' did not stop within %d s; it was given up and its output removed",
            task->FInputOptions.FileName, (FStopGrace.load() + 999) / 1000);
    if (OnLog) OnLog(task->Index(), llError, message);
    FEndedOutput = {};
    if (OnTerminate) OnTerminate(task->Index(), false, false, message);
    ++FFinishedCount;
    if (FPendingCount >= 1)
      StartNextTask();
    else if (FFinishedCount >= FTasks.Count())
      FireAllDone();
  }
}

void TCustomConverterComponent::PauseAll() {
  TRecursiveLock lock(FLock);
  for (int i = 0; i < FTasks.Count(); ++i) FTasks.Items(i)->Pause();
}

void TCustomConverterComponent::ResumeAll() {
  TRecursiveLock lock(FLock);
  for (int i = 0; i < FTasks.Count(); ++i) FTasks.Items(i)->Resume();
}

namespace {

int IndexOf(TCustomFFmpeg* sender) { return sender ? static_cast<TFFmpeg*>(sender)->Index() : -1; }

TLogLevel LogLevelFromVerbosity(int level) {
  if (level < 0) return llQuiet;
  if (level >= 3) return llAll;
  return static_cast<TLogLevel>(level + 1);
}

}  // namespace

void TCustomConverterComponent::HandleBeforeHook(TCustomFFmpeg* sender, int64_t pts, THookAction& action) {
  if (OnBeforeHook && !FDestroying) OnBeforeHook(IndexOf(sender), pts, action);
}

void TCustomConverterComponent::HandleCustomHook(TCustomFFmpeg* sender, TBitmap& bitmap, int32_t frameNumber,
                                                 int64_t pts, bool& update, bool& stopHook) {
  if (OnCustomHook && !FDestroying) OnCustomHook(IndexOf(sender), bitmap, frameNumber, pts, update, stopHook);
}

void TCustomConverterComponent::HandleLog(TCustomFFmpeg* sender, int level, const std::string& message) {
  if (!OnLog) return;
  TRecursiveLock lock(FLock);
  if (!FDestroying) OnLog(IndexOf(sender), LogLevelFromVerbosity(level), message);
}

void TCustomConverterComponent::HandleProgress(TCustomFFmpeg* sender, int32_t frameNumber, int32_t fps,
                                               int32_t currentDuration, float quality, float bitRate,
                                               int64_t currentSize, int32_t totalOutputDuration) {
  if (!OnProgress) return;
  TRecursiveLock lock(FLock);
  if (!FDestroying)
    OnProgress(IndexOf(sender), frameNumber, fps, currentDuration, quality, bitRate, currentSize, totalOutputDuration);
}

void TCustomConverterComponent::FireAllDone() {
  if (OnTerminate) OnTerminate(-1, true, false, std::string());
  // Only asked for: the registry lock must not be taken under ours.
  ClearLogList();
}

void TCustomConverterComponent::HandleTerminate(TCustomFFmpeg* sender) {
  // Its thread runs no task any more: library lines logged there later
  // (even by a task started next on the same thread) are not this task's.
  if (sender) static_cast<TConverterTask*>(sender)->SetThreadId(0);
  // Outside the lock (the check reads the file), and also while the
  // component is being destroyed: a stopped output is still kept.
  if (sender) static_cast<TConverterTask*>(sender)->FinishOutput(FOverwriteOutputs, FVerifyOutputs, FStrictOutputs);
  TRecursiveLock lock(FLock);
  if (FDestroying) return;
  if (!sender) {
    FireAllDone();
    return;
  }
  TConverterTask* task = static_cast<TConverterTask*>(sender);
  FEndedOutput = {task->FWrittenName,     task->FCheck,     task->FWrittenSeconds,
                  task->FExpectedSeconds, task->Warnings(), task->Failed() && task->FEnvironmentFault};
  if (OnTerminate) OnTerminate(task->Index(), task->Finished(), task->Failed(), task->ErrorMessage());
  ++FFinishedCount;
  if (FPendingCount >= 1)
    StartNextTask();
  else if (FFinishedCount >= FTasks.Count())
    FireAllDone();
}
