// The one set-up of a task both front ends use: what it decides and what it
// leaves on the component when it cannot finish.
#include <gtest/gtest.h>

#include <filesystem>

#include "BatchRules.h"
#include "EngineTestAccess.h"
#include "Fixtures.h"
#include "FolderContents.h"
#include "MediaRow.h"
#include "OptionBuilders.h"
#include "SyntheticClip.h"
#include "TaskSetup.h"

namespace fs = std::filesystem;
using fixtures::FolderNames;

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

// The picture's shape as the set-up and the file list read it: the pixel
// shape its bitstream states, the container's where the bitstream states
// none, the bitstream's where the two differ (a file remuxed with another
// aspect), turned upright; "Original" is the picture shown that way.
TEST_F(TaskSetupTest, OriginalIsTheInputsShapeAsItsPixelsShowIt) {
  struct {
    const char* Name;
    const char* Codec;
    int Width, Height, Rotation;
    int SampleNum, SampleDen, ContainerNum, ContainerDen;
    const char* Aspect;
  } cases[] = {
      {"dvd_wide.mpg", "mpeg2video", 720, 576, 0, 64, 45, 0, 0, "1.7778"},
      {"dvd_standard.mpg", "mpeg2video", 720, 576, 0, 16, 15, 0, 0, "1.3333"},
      {"hdv.mpg", "mpeg2video", 480, 360, 0, 4, 3, 0, 0, "1.7778"},
      {"container_only.mkv", "libx264", 480, 360, 0, 0, 0, 4, 3, "1.7778"},
      {"remuxed.mp4", "mpeg4", 720, 576, 0, 64, 45, 1, 1, "1.7778"},
      {"remuxed_wide.mp4", "mpeg4", 720, 576, 0, 64, 45, 16, 15, "1.7778"},
      {"square_bitstream.mkv", "mpeg4", 720, 576, 0, 1, 1, 64, 45, "1.7778"},
      {"stated_h264.mp4", "libx264", 720, 576, 0, 16, 15, 0, 0, "1.3333"},
      {"phone.mp4", "mpeg4", 192, 108, 90, 0, 0, 0, 0, "0.5625"},
      {"square.avi", "mpeg4", 160, 120, 0, 0, 0, 0, 0, "1.3333"},
  };
  selections.AspectChoice = acOriginal;
  TAVProbe probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fixtures::TSyntheticClip clip;
    clip.FileName = c.Name;
    clip.VideoCodec = c.Codec;
    clip.Width = c.Width;
    clip.Height = c.Height;
    clip.Rotation = c.Rotation;
    clip.Frames = 2;
    clip.SampleAspectNum = c.SampleNum;
    clip.SampleAspectDen = c.SampleDen;
    clip.ContainerAspectNum = c.ContainerNum;
    clip.ContainerAspectDen = c.ContainerDen;
    clip.Draw = [](AVFrame& picture, int64_t) { fixtures::FillPicture(picture, 128); };
    clip.AudioCodec.clear();
    const std::string input = fixtures::MakeSyntheticClip(folder.Path(), clip);
    const TTaskSetup setup = SetUpTask(component, input, selections, claims, true);
    ASSERT_EQ(setup.Outcome, TTaskSetup::tsPlanned) << setup.Error;
    EXPECT_EQ(setup.Options.AspectRatio, c.Aspect);
    const TMediaRow row = ProbeMediaRow(probe, input);
    ASSERT_TRUE(row.Probed) << row.Error;
    EXPECT_NEAR(row.DisplayAspect, std::stod(c.Aspect), 1e-3);
  }
}

TEST_F(TaskSetupTest, AFileThatCannotBeSetUpLeavesNoTask) {
  struct TCase {
    const char* Name;
    std::string Input;
    bool Builds;
    TTaskSetup::TOutcome Outcome;
    int AudioTrack;  // -1: by language
  };
  const std::string text = fixtures::MakeTextFile(folder.Path(), "notes.avi");
  const TCase cases[] = {
      {"missing", folder.File("none.avi"), true, TTaskSetup::tsNotOpened, -1},
      {"no media", text, true, TTaskSetup::tsNotOpened, -1},
      {"no second audio track", first, true, TTaskSetup::tsNoTrack, 1},
      {"builder refuses", first, false, TTaskSetup::tsNotBuilt, -1},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    selections.Tracks.AudioTrack = item.AudioTrack;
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
// Whatever the refusal -- an unknown name, an unreadable value, an option
// the engine never takes, one whose setter raises -- the file is set up
// without the line, and the task keeps the sentences as its warnings.
TEST_F(TaskSetupTest, RefusedOptionLinesOfTheSelectionsAreNamed) {
  selections.Build = [](TOutputOptions& options) {
    options.ExtraOptions = "profile_private_name=1";
    options.FrameSize = "640x360";
  };
  selections.ExtraOptions = "foo=2\nb=fast\ng=12\nvb=\nthreads=2\ns=abc\nabsf=aac_adtstoasc\nt=0.2\nfoo=2";
  const TTaskSetup setup = SetUpTask(component, first, selections, claims);
  ASSERT_EQ(setup.Outcome, TTaskSetup::tsReady) << setup.Error;
  const std::vector<std::string> expected{
      "The option \"foo=2\" was not used: no option has that name",
      "The option \"b=fast\" was not used: \"fast\" is not a value it takes",
      "The option \"vb=\" was not used: it has no value",
      "The option \"threads=2\" was not used: this program does not support it",
      "The option \"s=abc\" was not used: \"abc\" is not a value it takes",
      "The option \"absf=aac_adtstoasc\" was not used: this program does not support it",
  };
  EXPECT_EQ(setup.RefusedOptions, expected);
  const TConverterTask& task = *component.Tasks().Items(setup.Task);
  EXPECT_EQ(task.Warnings(), expected);
  // The lines after a refused one still count; the profile's size stands.
  EXPECT_EQ(task.RecordingTime(), 200000);
  EXPECT_EQ(task.FrameWidth(), 640);
  component.ClearTaskList();
}

// The front ends' HDR choice reaches the engine as an option line; a line
// of the user's own comes after it and wins.
TEST_F(TaskSetupTest, TheHdrChoiceReachesTheEngine) {
  const struct {
    bool KeepHdr;
    const char* Lines;
    bool ToneMapped;
  } cases[] = {{true, "", false}, {false, "", true}, {false, "hdr=keep", false}, {true, "hdr=tonemap", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.KeepHdr ? "keep" : "tonemap") + " with '" + c.Lines + "'");
    selections.KeepHdr = c.KeepHdr;
    selections.ExtraOptions = c.Lines;
    const TTaskSetup setup = SetUpTask(component, first, selections, claims);
    ASSERT_EQ(setup.Outcome, TTaskSetup::tsReady) << setup.Error;
    EXPECT_TRUE(setup.RefusedOptions.empty());
    EXPECT_EQ(OptionsOf(*component.Tasks().Items(setup.Task)).FToneMapHdr, c.ToneMapped);
    component.ClearTaskList();
  }
  selections.ExtraOptions = "hdr=bright";
  const TTaskSetup refused = SetUpTask(component, first, selections, claims);
  ASSERT_EQ(refused.Outcome, TTaskSetup::tsReady) << refused.Error;
  EXPECT_EQ(refused.RefusedOptions,
            std::vector<std::string>{"The option \"hdr=bright\" was not used: \"bright\" is not a value it takes"});
  component.ClearTaskList();
}

// An option line of the profile's own is what its output needs: refused,
// the file fails with a message naming the line, and leaves no task.
TEST_F(TaskSetupTest, AProfileLineTheEngineRefusesFailsTheFileNamingIt) {
  selections.Build = [](TOutputOptions& options) { options.ExtraOptions = "r=fast"; };
  const TTaskSetup setup = SetUpTask(component, first, selections, claims);
  EXPECT_EQ(setup.Outcome, TTaskSetup::tsNoOutput);
  EXPECT_TRUE(setup.Error.starts_with("The option \"r=fast\" could not be used: ")) << setup.Error;
  EXPECT_FALSE(setup.EnvironmentFault);
  EXPECT_EQ(component.Tasks().Count(), 0);
  EXPECT_EQ(FolderNames(folder.File("out")), std::set<std::string>{});
}

// A folder that cannot take the output is the machine's fault, not the
// file's: the batch stops on it.
TEST_F(TaskSetupTest, AnOutputFolderThatIsGoneIsAFaultOfTheMachine) {
  selections.OutputFolder = folder.File("gone");
  const TTaskSetup setup = SetUpTask(component, first, selections, claims);
  EXPECT_EQ(setup.Outcome, TTaskSetup::tsNoOutput);
  EXPECT_TRUE(setup.EnvironmentFault) << setup.Error;
  EXPECT_NE(setup.Error.find("No such file or directory"), std::string::npos) << setup.Error;
  // A file that cannot be read is the file's.
  const TTaskSetup missing = SetUpTask(component, folder.File("none.avi"), selections, claims);
  EXPECT_FALSE(missing.EnvironmentFault);
}

}  // namespace
