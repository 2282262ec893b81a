#include "TaskSetup.h"

#include <filesystem>
#include <system_error>

#include "BatchRules.h"
#include "MediaRow.h"
#include "OptionBuilders.h"

namespace {

std::string Canonical(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// The picture of a task's opened input as the file list shows it: its
// "Video Size" text (a blank without video) and display aspect.
TRowPicture PictureOf(const TConverterTask& task) {
  if (task.FFrameWidth <= 0 || task.FFrameHeight <= 0) return {" ", 0};
  return {VideoSizeText(task.FFrameWidth, task.FFrameHeight), task.FFrameAspect};
}

}  // namespace

void TOutputClaims::ClaimInput(const std::string& path) { FPaths.insert(Canonical(path)); }

bool TOutputClaims::Claim(const std::string& path) { return FPaths.insert(Canonical(path)).second; }

bool TOutputClaims::Claimed(const std::string& path) const { return FPaths.count(Canonical(path)) != 0; }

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
    return setup;
  }

  const std::string& ext = selections.Extension;
  setup.Output = OutputFileName(input, selections.OutputFolder, ext, selections.Overwrite);
  if (claims.Claimed(setup.Output)) {
    const std::filesystem::path taken(setup.Output);
    const std::string base = (taken.parent_path() / taken.stem()).string();
    for (uint64_t n = 1; claims.Claimed(setup.Output) || std::filesystem::exists(setup.Output); ++n)
      setup.Output = base + "-" + std::to_string(n) + ext;
  }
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
  if (planOnly) {
    // Nothing is written, so an earlier file of the batch does not hold its
    // name on the disk yet.
    setup.NameTaken = !claims.Claim(setup.Output);
    return drop(TTaskSetup::tsPlanned, {});
  }
  component.SetOverwriteOutputs(selections.Overwrite);
  // The output is created here: the next file's name sees it.
  if (!component.SetTaskOutput(task, setup.Output, &setup.Options))
    return drop(TTaskSetup::tsNoOutput, component.LastError());
  claims.Claim(setup.Output);
  setup.Outcome = TTaskSetup::tsReady;
  setup.Task = task;
  return setup;
}
