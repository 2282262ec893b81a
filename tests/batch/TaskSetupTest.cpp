// The one set-up of a task both front ends use: what it decides and what it
// leaves on the component when it cannot finish.
#include <gtest/gtest.h>

#include <filesystem>

#include "BatchRules.h"
#include "Fixtures.h"
#include "OptionBuilders.h"
#include "TaskSetup.h"

namespace fs = std::filesystem;

namespace {

class TaskSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(component.LoadLibraries("", true)) << component.LastError();
    fs::create_directories(folder.File("one"));
    fs::create_directories(folder.File("two"));
    fs::create_directories(folder.File("out"));
    fixtures::TClipSpec spec;
    spec.FileName = "one/clip.avi";
    spec.DurationSeconds = 0.5;
    first = fixtures::MakeClip(folder.Path(), spec);
    spec.FileName = "two/clip.avi";
    second = fixtures::MakeClip(folder.Path(), spec);
    selections.OutputFolder = folder.File("out");
    selections.Extension = ".mp4";
    selections.Build = [](TOutputOptions& options) { options.FrameSize = "640x360"; };
    for (const std::string& input : {first, second}) claims.ClaimInput(input);
  }

  fixtures::TTempFolder folder;
  TConverterComponent component;
  TTaskSelections selections;
  TOutputClaims claims;
  std::string first, second;
};

TEST_F(TaskSetupTest, TwoFilesOfOneNameGetTwoOutputs) {
  const TTaskSetup a = SetUpTask(component, first, selections, claims);
  ASSERT_EQ(a.Outcome, TTaskSetup::tsReady) << a.Error;
  EXPECT_EQ(a.Output, JoinPath(folder.File("out"), "clip.mp4"));
  // The first output is not finished, so the disk does not show its name.
  const TTaskSetup b = SetUpTask(component, second, selections, claims);
  ASSERT_EQ(b.Outcome, TTaskSetup::tsReady) << b.Error;
  EXPECT_EQ(b.Output, JoinPath(folder.File("out"), "clip-1.mp4"));
  EXPECT_EQ(component.Tasks().Count(), 2);
  component.ClearTaskList();
}

TEST_F(TaskSetupTest, OverwriteNeverNamesAnInputOfTheBatch) {
  selections.OutputFolder = folder.File("one");
  selections.Extension = ".avi";
  selections.Overwrite = true;
  const TTaskSetup setup = SetUpTask(component, second, selections, claims, true);
  ASSERT_EQ(setup.Outcome, TTaskSetup::tsPlanned) << setup.Error;
  EXPECT_NE(fs::weakly_canonical(setup.Output), fs::weakly_canonical(first));
  EXPECT_EQ(component.Tasks().Count(), 0);
}

TEST_F(TaskSetupTest, DryRunDecidesEverythingAndLeavesNothing) {
  selections.Volume = VolumeSteps[10].Value;
  selections.LetterBox = true;
  selections.AspectChoice = acWideScreen;
  const TTaskSetup a = SetUpTask(component, first, selections, claims, true);
  ASSERT_EQ(a.Outcome, TTaskSetup::tsPlanned) << a.Error;
  EXPECT_EQ(a.Options.Volume, VolumeSteps[10].Value);
  // 4:3 inside 16:9 takes bands at the sides.
  EXPECT_GT(a.Options.PadLeft + a.Options.PadRight, 0);
  EXPECT_FALSE(a.NameTaken);
  EXPECT_EQ(component.Tasks().Count(), 0);
  EXPECT_FALSE(fs::exists(a.Output));
  // A second plan of the same file sees the name already handed out.
  const TTaskSetup again = SetUpTask(component, first, selections, claims, true);
  EXPECT_EQ(again.Output, JoinPath(folder.File("out"), "clip-1.mp4"));
}

TEST_F(TaskSetupTest, AFileThatCannotBeSetUpLeavesNoTask) {
  struct TCase {
    const char* Name;
    std::string Input;
    bool Builds;
    TTaskSetup::TOutcome Outcome;
  };
  const std::string text = fixtures::MakeTextFile(folder.Path(), "notes.avi");
  const TCase cases[] = {
      {"missing", folder.File("none.avi"), true, TTaskSetup::tsNotOpened},
      {"no media", text, true, TTaskSetup::tsNotOpened},
      {"builder refuses", first, false, TTaskSetup::tsNotBuilt},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    if (!item.Builds) selections.Build = [](TOutputOptions&) { throw ConvertException("not a number"); };
    const TTaskSetup setup = SetUpTask(component, item.Input, selections, claims);
    EXPECT_EQ(setup.Outcome, item.Outcome);
    EXPECT_FALSE(setup.Error.empty());
    EXPECT_EQ(setup.Task, -1);
    EXPECT_EQ(component.Tasks().Count(), 0);
  }
}

// The option lines of the selections the engine did not take come back as
// one sentence each; the profile's own lines are the profile's business.
TEST_F(TaskSetupTest, RefusedOptionLinesOfTheSelectionsAreNamed) {
  selections.Build = [](TOutputOptions& options) { options.ExtraOptions = "profile_private_name=1"; };
  selections.ExtraOptions = "foo=2\nb=fast\ng=12\nvb=\nt=0.2";
  const TTaskSetup setup = SetUpTask(component, first, selections, claims);
  ASSERT_EQ(setup.Outcome, TTaskSetup::tsReady) << setup.Error;
  EXPECT_EQ(setup.RefusedOptions, (std::vector<std::string>{
                                      "The option \"foo=2\" was not used: no option has that name",
                                      "The option \"b=fast\" was not used: \"fast\" is not a value it takes",
                                      "The option \"vb=\" was not used: it has no value",
                                  }));
  component.ClearTaskList();
}

}  // namespace
