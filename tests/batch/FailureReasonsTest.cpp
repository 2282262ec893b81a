// The plain reasons both front ends give for a failed file.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>

#include "AVProbe.h"
#include "ConverterComponent.h"
#include "FailureReasons.h"
#include "Fixtures.h"
#include "MediaRow.h"

namespace {

// The messages the program really gives, as its parts write them.
TEST(FailureReasonsTest, MessagesOfTheProgramFindTheirCause) {
  // Each message is paired with the cause FailCause must find. The system words alone do not
  // decide: "No such file or directory" about an input is Missing, but about an output path it is
  // FolderGone. "Permission denied" is Permission on either side, and the empty message falls to
  // Other.
  const struct {
    const char* Message;
    TFailCause Cause;
  } cases[] = {
      {"/in/a.avi: No such file", TFailCause::Missing},
      {"/in/a.avi: no such file or directory", TFailCause::Missing},
      {"/in/dir: Is a folder, not a media file", TFailCause::NotAFile},
      {"/in/fifo: Not a regular file", TFailCause::NotAFile},
      {"/in/a.avi: Permission denied (the file cannot be read)", TFailCause::Permission},
      {"/in/a.avi: The file is empty", TFailCause::Empty},
      {"/in/a.avi: Error while parsing header", TFailCause::NotMedia},
      {"/in/a.avi: Unknown format", TFailCause::NotMedia},
      {"/in/a.avi: Invalid data found when processing input (the libraries cannot read it as a media file)",
       TFailCause::NotMedia},
      {"/in/a.avi: could not find codec parameters", TFailCause::NotMedia},
      {"/in/a.mp4: no audio or video found in its first 32 MB (the file is damaged or no media file)",
       TFailCause::Damaged},
      {"/in/a.mp4: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.",
       TFailCause::Damaged},
      {"No audio or video could be decoded from '/in/a.mp4'", TFailCause::Damaged},
      {"The file has 2 audio tracks (tracks 0 to 1), so there is no audio track 5 to take", TFailCause::NoSuchTrack},
      {"The file has no audio track, so there is no audio track 0 to take", TFailCause::NoSuchTrack},
      {"Unsupported codec (id=0) for input stream #0.0", TFailCause::UnsupportedCodec},
      {"Error while opening codec for input stream #0.1", TFailCause::UnsupportedCodec},
      {"Unsupported codec for output stream #0.0", TFailCause::EncoderRefused},
      {"Error while opening codec for output stream #0.0 - the encoder 'libx264' refused it: Invalid argument",
       TFailCause::EncoderRefused},
      {"Could not write header for output file #0 (incorrect codec parameters ?)", TFailCause::EncoderRefused},
      {"Could not write '/out/a.mp4': No space left on device", TFailCause::NoSpace},
      {"Could not write '/out/a.mp4': Disk quota exceeded", TFailCause::NoSpace},
      {"Could not write '/out/a.mp4': File too large", TFailCause::TooLarge},
      {"Could not open '/out/a.mp4': Read-only file system", TFailCause::ReadOnly},
      {"Could not open '/out/a.mp4': Permission denied", TFailCause::Permission},
      // The output's folder went away: the same system words as a missing
      // input, about the output.
      {"The output '/out/a.mp4' is gone: No such file or directory", TFailCause::FolderGone},
      {"Could not open '/out/a.mp4': No such file or directory", TFailCause::FolderGone},
      {"Could not rename '/out/.a.kestrova-partial.mp4' to '/out/a.mp4': No such file or directory",
       TFailCause::FolderGone},
      {"The output '/out/a.mp4' failed its check: the output has no audio stream (aac)", TFailCause::CheckFailed},
      {"/in/a.avi: Stopped while opening", TFailCause::Stopped},
      {"LibAVFormat not loaded.", TFailCause::Libraries},
      {"TODO: option - threads", TFailCause::RefusedOption},
      {"Audio encoding failed", TFailCause::Other},
      {"", TFailCause::Other},
  };
  // The loop checks every case under one test, so the streamed message names the one that failed.
  for (const auto& c : cases) EXPECT_EQ(FailCause(c.Message), c.Cause) << c.Message;
}

// The second argument holds lines logged before the failure. The cases below expect them to change
// the cause only when the message alone is vague (NotMedia or Other), and only when a line names a
// real cause.
TEST(FailureReasonsTest, WhatWasLoggedExplainsAVagueMessage) {
  // The second line is the one that turns "Error while parsing header" from NotMedia into Damaged;
  // the first line alone explains nothing.
  const std::vector<std::string> unfinished = {"Input #0 is being opened",
                                               "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] moov atom not found"};
  // A phone's recording cut short: the header could not be parsed because it
  // was never finished.
  EXPECT_EQ(FailCause("/in/a.mp4: Error while parsing header", unfinished), TFailCause::Damaged);
  // A decoding error in the log makes a bare "conversion failed" Damaged instead of Other.
  EXPECT_EQ(FailCause("The conversion failed", {"[h264 @ 0x1] error while decoding MB 3 4"}), TFailCause::Damaged);
  // A disk-full line in the log turns an encoder's vague failure into NoSpace.
  EXPECT_EQ(FailCause("Audio encoding failed", {"av_interleaved_write_frame(): No space left on device"}),
            TFailCause::NoSpace);
  // A clear message is not overruled by an earlier line.
  EXPECT_EQ(FailCause("Could not write '/out/a.mp4': No space left on device", unfinished), TFailCause::NoSpace);
  // Lines that many good conversions log explain nothing.
  EXPECT_EQ(FailCause("/in/a.avi: Error while parsing header",
                      {"Unable to parse option value \"high\"", "Stopped before anything was written"}),
            TFailCause::NotMedia);
  // A stream-mapping line appears in ordinary runs, so the vague message stays Other.
  EXPECT_EQ(FailCause("Audio encoding failed", {"Stream mapping: #0.0 -> #0.0"}), TFailCause::Other);
}

// Together these checks make each sentence a capitalised sentence ending in a full stop, with no
// two causes sharing one.
TEST(FailureReasonsTest, EveryCauseHasASentenceOfItsOwn) {
  std::set<std::string_view> sentences;
  // The walk covers each integer from 0 up to Other, so it relies on the causes being numbered
  // from 0 with Other as the highest value checked.
  for (int cause = 0; cause <= static_cast<int>(TFailCause::Other); ++cause) {
    const std::string_view sentence = FailSentence(static_cast<TFailCause>(cause));
    EXPECT_FALSE(sentence.empty()) << cause;
    EXPECT_TRUE(sentence.ends_with('.')) << sentence;
    // The cast to unsigned char keeps std::isupper defined for bytes above 127.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(sentence.front()))) << sentence;
    // std::set::insert returns false in .second for a sentence already present, which flags a
    // duplicate.
    EXPECT_TRUE(sentences.insert(sentence).second) << "twice: " << sentence;
  }
  // ExplainFailure is expected to give the sentence of the cause FailCause finds for the same
  // message.
  EXPECT_EQ(ExplainFailure("/in/a.avi: No such file"), FailSentence(TFailCause::Missing));
}

// The probe's real words for real files lead to the right sentence.
TEST(FailureReasonsTest, TheProbesWordsForRealFiles) {
  TConverterComponent component;
  // The test stops here if the libraries fail to load, printing the component's last error, since
  // the probe needs them.
  ASSERT_TRUE(component.LoadLibraries("", true)) << component.LastError();
  fixtures::TTempFolder folder;
  const std::string text = fixtures::MakeTextFile(folder.Path(), "notes.avi");
  // A text file with a media extension is probed for real and must come back unprobed.
  const TMediaRow row = ProbeMediaRow(component.Probe(), text);
  ASSERT_FALSE(row.Probed);
  // The message NotMediaMessage builds from the failed probe must itself read as NotMedia.
  EXPECT_EQ(FailCause(NotMediaMessage(row)), TFailCause::NotMedia) << NotMediaMessage(row);
  EXPECT_EQ(FailCause(InputFileProblem(folder.File("gone.avi"))), TFailCause::Missing);
  // The temporary folder itself is given as an input, so it exists but is not a file.
  EXPECT_EQ(FailCause(InputFileProblem(folder.Path())), TFailCause::NotAFile);
  // Opening and flushing the stream writes nothing, leaving a zero-length file for the Empty case.
  std::ofstream(folder.File("empty.avi")).flush();
  EXPECT_EQ(FailCause(InputFileProblem(folder.File("empty.avi"))), TFailCause::Empty);
}

}  // namespace
