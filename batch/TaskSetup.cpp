// A file and the current selections turned into a ready task.
#include "TaskSetup.h"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "BatchRules.h"
#include "FrameSampler.h"
#include "MediaRow.h"
#include "OptionBuilders.h"
#include "TaskOptionsApply.h"

namespace {

// The picture of a task's opened input as the file list shows it: its
// "Video Size" text (a blank without video) and display aspect; with a
// crop, the part kept.
TRowPicture PictureOf(const TConverterTask& task, const TCropRect& crop = {}) {
  if (task.FrameWidth() <= 0 || task.FrameHeight() <= 0) return {" ", 0};
  const int width = task.FrameWidth() - crop.Left - crop.Right, height = task.FrameHeight() - crop.Top - crop.Bottom;
  // The pixels keep their shape: the display aspect follows the part kept.
  const double aspect =
      task.FrameAspect() > 0 ? task.FrameAspect() * width / task.FrameWidth() * task.FrameHeight() / height : 0;
  return {VideoSizeText(width, height), aspect};
}

// How many pictures auto crop looks at, spread over the file.
constexpr int kCropSamples = 10;

// The crop rectangle on the built record, as option lines before the
// profile's own: the engine cuts first and then scales to the profile's
// size. Auto crop reads pictures over the file; where it cannot, the
// picture is kept whole.
std::string ApplyCrop(const TTaskSelections& selections, const std::string& input, const TConverterTask& opened,
                      TTaskSetup& setup) {
  if (selections.Crop.Mode == TCropRequest::crNone || setup.Options.NoVideo || opened.FrameWidth() <= 0) return {};
  TCropRect rect = selections.Crop.Rect;
  if (selections.Crop.Mode == TCropRequest::crAuto) {
    std::string error;
    const std::vector<TSampledPicture> samples = SamplePictures(input, kCropSamples, error, selections.StopSignal);
    std::vector<TLumaView> views;
    for (const TSampledPicture& picture : samples)
      views.push_back({picture.Width, picture.Height, picture.Luma.data(), picture.Width});
    rect = DetectBlackBars(views);
    // Bars found on pictures of another size than the engine's say nothing.
    if (!samples.empty() &&
        (samples.front().Width != opened.FrameWidth() || samples.front().Height != opened.FrameHeight()))
      rect = {};
  }
  std::string problem;
  setup.Crop = FitCrop(rect, opened.FrameWidth(), opened.FrameHeight(), problem);
  if (!problem.empty() || setup.Crop.Empty()) return problem;
  std::string lines;
  const std::pair<const char*, int> sides[] = {{"croptop", setup.Crop.Top},
                                               {"cropbottom", setup.Crop.Bottom},
                                               {"cropleft", setup.Crop.Left},
                                               {"cropright", setup.Crop.Right}};
  for (const auto& [name, pixels] : sides)
    if (pixels > 0) lines += std::string(name) + "=" + std::to_string(pixels) + "\n";
  setup.Options.ExtraOptions = lines + setup.Options.ExtraOptions;
  return {};
}

// The sentence for a user's option line the engine refused; Error is the
// engine's when the option raised one.
std::string RefusedOptionText(const TCustomFFmpeg& engine, const TRefusedOptionLine& line, bool raised) {
  std::string text = "The option \"" + line.Name + "=" + line.Value + "\" was not used: ";
  if (line.Value.find_first_not_of(" \t") == std::string::npos)
    text += "it has no value";
  else if (raised && IsUnsupportedOptionError(line))
    text += "this program does not support it";
  else if (raised || engine.KnowsOption(line.Name))
    text += "\"" + line.Value + "\" is not a value it takes";
  else
    text += "no option has that name";
  return text;
}

// Why a line kept for an encoder's or a muxer's own options was not used:
// none of the job's took it; the job's encoders of the kinds that have such
// an option are named.
std::string NotTakenText(const TCustomFFmpeg& engine, const std::pair<std::string, std::string>& line,
                         const TPrivateOption& option) {
  std::string text = "The option \"" + line.first + "=" + line.second +
                     "\" was not used: no encoder, muxer or filter of this conversion takes it";
  const int kinds = option.Kinds & kEncoderKinds;
  const std::vector<std::string> names = kinds ? engine.OutputEncoderNames(kinds) : std::vector<std::string>();
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? names.size() == 1 ? " (encoder " : " (encoders " : ", ") + names[i];
  return names.empty() ? text : text + ")";
}

// The sentences for the lines of Asked that the engine refused or that no
// part of the job took, in the order asked; an empty text and the first
// profile line refused with an error in Failure otherwise.
std::vector<std::string> RefusedOptionTexts(const TConverterTask& task, const std::string& asked,
                                            std::string& failure) {
  std::vector<std::string> texts;
  const auto lines = ParseExtraOptions(asked);
  const auto isAsked = [&lines](const std::string& name, const std::string& value) {
    return std::find(lines.begin(), lines.end(), std::pair(name, value)) != lines.end();
  };
  // An option the profile itself gives is what its output needs.
  for (const TRefusedOptionLine& line : task.FRefusedLines)
    if (!isAsked(line.Name, line.Value)) {
      failure = "The option \"" + line.Name + "=" + line.Value + "\" could not be used: " + line.Error;
      return {};
    }
  const auto unused = task.UnusedPrivateOptions();
  for (const auto& line : lines) {
    const auto raised = std::find_if(task.FRefusedLines.begin(), task.FRefusedLines.end(),
                                     [&line](const auto& r) { return r.Name == line.first && r.Value == line.second; });
    const bool refused =
        raised != task.FRefusedLines.end() ||
        std::find(task.RefusedOptions().begin(), task.RefusedOptions().end(), line) != task.RefusedOptions().end();
    // A kind suffix ("crf:v") is not part of the name kept.
    const std::string name = line.first.size() > 2 && line.first[line.first.size() - 2] == ':'
                                 ? line.first.substr(0, line.first.size() - 2)
                                 : line.first;
    const auto idle = std::find_if(unused.begin(), unused.end(), [&](const auto& kept) {
      return kept.first == name && kept.second == line.second;
    });
    if (!refused && idle == unused.end()) continue;
    std::string text = raised != task.FRefusedLines.end() ? RefusedOptionText(task, *raised, true)
                       : refused ? RefusedOptionText(task, {line.first, line.second, {}}, false)
                                 : NotTakenText(task, line, *idle);
    // A line given twice is told once.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  return texts;
}

// The input's length in milliseconds as its container gives it; -1 unknown.
int64_t InputMilliseconds(const TConverterTask& task) {
  const AVFormatContext* input = task.OpenedInput();
  if (!input || input->duration == AV_NOPTS_VALUE || input->duration <= 0) return -1;
  return input->duration / 1000;
}

// The trim and the quality on the built record; a problem in words.
std::string ApplyResultChoices(const TTaskSelections& selections, const TConverterTask& opened, TTaskSetup& setup) {
  std::string problem;
  setup.Trim = ResolveTrim(selections.Trim, InputMilliseconds(opened), problem);
  if (!problem.empty()) return problem;
  if (setup.Trim.Length > 0) setup.Options.Duration = static_cast<int32_t>(std::min<int64_t>(setup.Trim.Length, INT32_MAX));
  if (selections.Quality >= 0) ApplyConstantQuality(selections.Quality, selections.DeviceProfile, setup.Options, problem);
  return problem;
}

bool IsInputAudio(const TTrackInfo& track) { return track.Kind == TTrackInfo::tkAudio && track.File == 0; }

// The sound tracks the output takes: those chosen, else the engine's own
// choice, the input's first.
std::vector<TTrackInfo> KeptAudio(const TTaskSetup& setup) {
  if (!setup.Choice.Audio.empty() || setup.Options.NoAudio) return setup.Choice.Audio;
  const auto first = std::ranges::find_if(setup.Tracks, IsInputAudio);
  return first == setup.Tracks.end() ? std::vector<TTrackInfo>{} : std::vector<TTrackInfo>{*first};
}

// The rate of the sound passed through: the input streams' own.
int32_t CopiedAudioBitrate(const TConverterTask& opened, const std::vector<TTrackInfo>& kept) {
  const AVFormatContext* input = opened.OpenedInput();
  int64_t largest = 0;
  for (const TTrackInfo& track : kept)
    if (input && track.Stream >= 0 && static_cast<unsigned>(track.Stream) < input->nb_streams)
      largest = std::max<int64_t>(largest, input->streams[track.Stream]->codecpar->bit_rate);
  // A stream that does not say: a film's usual surround rate.
  return static_cast<int32_t>(largest > 0 ? largest : 640000);
}

// The picture's rate for the target size, once the tracks are chosen.
std::string ApplyTargetSize(const TTaskSelections& selections, const TConverterTask& opened, TTaskSetup& setup) {
  if (selections.TargetBytes <= 0) return {};
  TOutputOptions& options = setup.Options;
  if (options.NoVideo) return "A target size is for video profiles: this one makes sound only";
  if (selections.DiscProfile || IsDiscTarget(options)) return "A disc profile (VCD, SVCD, DVD) keeps its fixed rates: no target size";
  const int64_t inputLength = InputMilliseconds(opened);
  const int64_t length = setup.Trim.Length > 0 ? setup.Trim.Length : inputLength - setup.Trim.Start;
  const std::vector<TTrackInfo> kept = KeptAudio(setup);
  int channels = 0;
  for (const TTrackInfo& track : kept) channels = std::max(channels, track.Channels);
  const bool copied = options.AudioCodec == "copy";
  const int32_t audioBitrate = copied ? CopiedAudioBitrate(opened, kept) : CountedAudioBitrate(options, channels);
  // The sound's rate is fixed, so that the picture gets what is left.
  if (!kept.empty() && !copied && options.AudioBitrate <= 0 && options.AudioCodec != "flac" &&
      !options.AudioCodec.starts_with("pcm_"))
    options.AudioBitrate = audioBitrate;
  const int tracks = static_cast<int>(kept.size());
  const TTargetRate rate = TargetVideoRate(selections.TargetBytes, length / 1000.0, tracks, audioBitrate, options,
                                           selections.Extension);
  if (!rate.Problem.empty()) return rate.Problem;
  ApplyTargetRate(rate.VideoBitrate, length / 1000.0, options);
  setup.TargetVideoBitrate = rate.VideoBitrate;
  setup.TargetSeconds = length / 1000.0;
  return {};
}

// The encoder a record's codec name comes to: a stand-in where this
// library build lacks the one named; the name itself when none is found.
std::string EncoderUsed(TCustomFFmpeg& engine, const std::string& name, AVMediaType type) {
  if (name.empty()) return {};
  const AVCodec* encoder = engine.FindCodec(name.c_str(), type, true);
  return encoder ? encoder->name : name;
}

}  // namespace

std::string PassLogPrefix(const std::string& output) {
  const std::filesystem::path path(output);
  return (path.parent_path() / ("." + path.filename().string() + ".pass")).string();
}

std::string DescribeResult(const TTaskSetup& setup) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (setup.Trim.Start > 0 || setup.Trim.Length > 0)
    add("from " + ClockTimeText(setup.Trim.Start) +
        (setup.Trim.Length > 0 ? " to " + ClockTimeText(setup.Trim.Start + setup.Trim.Length) + " (" +
                                     ClockTimeText(setup.Trim.Length) + ")"
                               : std::string(" to the end")));
  if (!setup.Crop.Empty())
    add("crop " + CropRequestText({TCropRequest::crManual, setup.Crop}) + " (top:bottom:left:right)");
  if (!setup.SoundWarning.empty()) add(setup.SoundWarning);
  if (setup.TargetVideoBitrate > 0)
    add("video " + std::to_string((setup.TargetVideoBitrate + 500) / 1000) + " kbit/s in two passes");
  return text;
}

TTaskSetup SetUpTask(TConverterComponent& component, const std::string& input, const TTaskSelections& selections,
                     TOutputClaims& claims, bool planOnly) {
  TTaskSetup setup;
  if (const std::string problem = InputFileProblem(input); !problem.empty()) {
    setup.Error = problem;
    return setup;
  }
  if (const std::string problem = TrimRequestProblem(selections.Trim); !problem.empty()) {
    setup.Outcome = TTaskSetup::tsNotBuilt;
    setup.Error = problem;
    return setup;
  }
  TInputOptions inputOptions;
  InitInputOptions(inputOptions);
  inputOptions.FileName = input;
  // The open seeks to the start: the output's times begin there.
  inputOptions.StartPosition = static_cast<int32_t>(std::clamp<int64_t>(selections.Trim.Start, 0, INT32_MAX));
  const int task = component.AddTask(input, &inputOptions);
  if (task < 0) {
    // A stop ends the open: the file was not begun.
    const bool stopped = selections.StopSignal && *selections.StopSignal != 0;
    setup.Outcome = stopped ? TTaskSetup::tsStopped : TTaskSetup::tsNotOpened;
    setup.Error = component.LastError();
    setup.EnvironmentFault = component.LastErrorIsEnvironmentFault();
    // The input passed the checks of a file: the libraries could not read
    // it, as the probe says of it.
    if (!stopped && !setup.EnvironmentFault) setup.Error = NotMediaMessage(setup.Error);
    return setup;
  }

  // What the set-up logs (a second look at the input) is the file's.
  const TLogOwnerScope owner(component.Tasks().Items(task));
  setup.Output = ClaimedOutputName(input, selections.OutputFolder, selections.Extension, selections.Overwrite, claims);
  // Until the output is set, a failure takes the task away again.
  const auto drop = [&](TTaskSetup::TOutcome outcome, const std::string& error) {
    component.RemoveTask(task);
    setup.Outcome = outcome;
    setup.Error = error;
    return setup;
  };

  InitOutputOptions(setup.Options);
  try {
    if (selections.Build) selections.Build(setup.Options);
  } catch (const ConvertException& error) {
    return drop(TTaskSetup::tsNotBuilt, error.what());
  }
  // After the profile's own lines, so that an option of the same name wins.
  const std::string lines = (selections.KeepHdr ? "" : "hdr=tonemap\n") + selections.ExtraOptions;
  if (!setup.Options.ExtraOptions.empty() && !lines.empty()) setup.Options.ExtraOptions += '\n';
  setup.Options.ExtraOptions += lines;
  const TConverterTask& opened = *component.Tasks().Items(task);
  if (const std::string problem = ApplyResultChoices(selections, opened, setup); !problem.empty())
    return drop(TTaskSetup::tsNotBuilt, problem);
  if (const std::string problem = ApplyCrop(selections, input, opened, setup); !problem.empty())
    return drop(TTaskSetup::tsNotBuilt, problem);
  CompleteOutputOptions(setup.Options, selections.Volume, selections.AspectChoice, selections.LetterBox,
                        PictureOf(opened, setup.Crop), selections.DiscProfile);
  DecideDeinterlacing(setup.Options, InputInterlaced(opened), selections.Deinterlace);
  setup.Tracks = TracksOfInput(opened.OpenedInput(), input);
  if (std::string missing = MissingAudioTrack(setup.Tracks, selections.Tracks); !missing.empty())
    return drop(TTaskSetup::tsNoTrack, missing);
  setup.Choice = ChooseTracks(setup.Tracks, selections.Tracks,
                              OutputKindOf(selections.Extension, selections.DeviceProfile, setup.Options));
  ApplyTrackChoice(setup.Choice, setup.Options);
  setup.SoundWarning = DecideSoundCopy(KeptAudio(setup), selections.Extension, setup.Options);
  if (const std::string problem = ApplyTargetSize(selections, opened, setup); !problem.empty())
    return drop(TTaskSetup::tsNotBuilt, problem);
  if (planOnly) {
    // Nothing is written, so an earlier file of the batch does not hold its
    // name on the disk yet.
    setup.NameTaken = !claims.Claim(setup.Output);
    TConverterTask& engine = *component.Tasks().Items(task);
    setup.VideoEncoder = EncoderUsed(engine, setup.Options.NoVideo ? "" : setup.Options.VideoCodec, AVMEDIA_TYPE_VIDEO);
    setup.AudioEncoder = EncoderUsed(engine, setup.Options.AudioCodec, AVMEDIA_TYPE_AUDIO);
    return drop(TTaskSetup::tsPlanned, {});
  }
  component.SetOverwriteOutputs(selections.Overwrite);
  // The output is created here: the next file's name sees it.
  if (setup.TargetVideoBitrate > 0) {
    // The first pass's statistics lie beside the output while it is made.
    const std::string prefix = PassLogPrefix(setup.Output);
    AddOptionLines("pass=2\npasslogfile=" + prefix, setup.Options);
    // x264 keeps its statistics in a file of its own, by default in the
    // working folder.
    if (setup.Options.VideoCodec == "libx264") AddOptionLines("stats=" + prefix + "-x264.log", setup.Options);
  }
  if (!component.SetTaskOutput(task, setup.Output, &setup.Options)) {
    setup.EnvironmentFault = component.LastErrorIsEnvironmentFault();
    return drop(TTaskSetup::tsNoOutput, component.LastError());
  }
  claims.Claim(setup.Output);
  std::string failure;
  setup.RefusedOptions = RefusedOptionTexts(*component.Tasks().Items(task), selections.ExtraOptions, failure);
  if (!failure.empty()) return drop(TTaskSetup::tsNoOutput, failure);
  for (const std::string& refused : setup.RefusedOptions) component.AddTaskWarning(task, refused);
  // What the output cannot hold of what was asked for.
  std::vector<std::string> changes{AudioLeftOutWarning(setup.Tracks, selections.Tracks, setup.Choice)};
  if (!setup.Choice.Audio.empty()) changes.push_back(ChannelCountWarning(setup.Options, selections.AudioChannels));
  for (const std::string& change : changes)
    if (!change.empty()) component.AddTaskWarning(task, change);
  if (!setup.SoundWarning.empty()) component.AddTaskWarning(task, setup.SoundWarning);
  if (setup.TargetVideoBitrate > 0)
    component.SetTaskTargetSize(task,
                                {selections.TargetBytes, CoarsestQualityLines(setup.Options),
                                 [bytes = selections.TargetBytes, seconds = setup.TargetSeconds](int64_t smallest) {
                                   return TooSmallText(bytes, seconds, smallest, false);
                                 }});
  setup.Outcome = TTaskSetup::tsReady;
  setup.Task = task;
  return setup;
}
