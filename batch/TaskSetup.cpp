// A file and the current selections turned into a ready task.
#include "TaskSetup.h"

#include <algorithm>

#include "BatchRules.h"
#include "MediaRow.h"
#include "OptionBuilders.h"
#include "TaskOptionsApply.h"

namespace {

// The picture of a task's opened input as the file list shows it: its
// "Video Size" text (a blank without video) and display aspect.
TRowPicture PictureOf(const TConverterTask& task) {
  if (task.FFrameWidth <= 0 || task.FFrameHeight <= 0) return {" ", 0};
  return {VideoSizeText(task.FFrameWidth, task.FFrameHeight), task.FFrameAspect};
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
                         const TCustomFFmpeg::TPrivateOption& option) {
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
        std::find(task.FRefusedOptions.begin(), task.FRefusedOptions.end(), line) != task.FRefusedOptions.end();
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

// The encoder a record's codec name comes to: a stand-in where this
// library build lacks the one named; the name itself when none is found.
std::string EncoderUsed(TCustomFFmpeg& engine, const std::string& name, AVMediaType type) {
  if (name.empty()) return {};
  const AVCodec* encoder = engine.FindCodec(name.c_str(), type, true);
  return encoder ? encoder->name : name;
}

}  // namespace

TTaskSetup SetUpTask(TConverterComponent& component, const std::string& input, const TTaskSelections& selections,
                     TOutputClaims& claims, bool planOnly) {
  TTaskSetup setup;
  if (const std::string problem = InputFileProblem(input); !problem.empty()) {
    setup.Error = problem;
    return setup;
  }
  TInputOptions inputOptions;
  InitInputOptions(inputOptions);
  inputOptions.FileName = input;
  inputOptions.StartPosition = 0;
  const int task = component.AddTask(input, &inputOptions);
  if (task < 0) {
    // A stop ends the open: the file was not begun.
    const bool stopped = selections.StopSignal && *selections.StopSignal != 0;
    setup.Outcome = stopped ? TTaskSetup::tsStopped : TTaskSetup::tsNotOpened;
    setup.Error = component.LastError();
    setup.EnvironmentFault = component.LastErrorIsEnvironmentFault();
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
  if (!setup.Options.ExtraOptions.empty() && !selections.ExtraOptions.empty()) setup.Options.ExtraOptions += '\n';
  setup.Options.ExtraOptions += selections.ExtraOptions;
  const TConverterTask& opened = *component.Tasks().Items(task);
  CompleteOutputOptions(setup.Options, selections.Volume, selections.AspectChoice, selections.LetterBox,
                        PictureOf(opened));
  DecideDeinterlacing(setup.Options, InputInterlaced(opened), selections.Deinterlace);
  setup.Tracks = TracksOfInput(opened.OpenedInput(), input);
  if (std::string missing = MissingAudioTrack(setup.Tracks, selections.Tracks); !missing.empty())
    return drop(TTaskSetup::tsNoTrack, missing);
  setup.Choice = ChooseTracks(setup.Tracks, selections.Tracks,
                              OutputKindOf(selections.Extension, selections.DeviceProfile, setup.Options));
  ApplyTrackChoice(setup.Choice, setup.Options);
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
  if (!component.SetTaskOutput(task, setup.Output, &setup.Options)) {
    setup.EnvironmentFault = component.LastErrorIsEnvironmentFault();
    return drop(TTaskSetup::tsNoOutput, component.LastError());
  }
  claims.Claim(setup.Output);
  std::string failure;
  setup.RefusedOptions = RefusedOptionTexts(*component.Tasks().Items(task), selections.ExtraOptions, failure);
  if (!failure.empty()) return drop(TTaskSetup::tsNoOutput, failure);
  for (const std::string& refused : setup.RefusedOptions) component.AddTaskWarning(task, refused);
  setup.Outcome = TTaskSetup::tsReady;
  setup.Task = task;
  return setup;
}
