// Why a file could not be converted, in a sentence a user understands. One
// table serves the window's tooltips and the command line's "Fail" line, so
// both front ends say the same thing about the same file.
//
// The cause is read from the failure's message (the engine's, the probe's or
// the system's words). Where the message alone is vague ("Error while
// parsing header" says little), the last lines the file's task logged decide
// ("moov atom not found" is a recording that was never finished).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class TFailCause {
  Missing,           // the input is not there
  NotAFile,          // a folder, a pipe or a device
  Empty,             // an empty input
  NotMedia,          // nothing the libraries can read as media
  Damaged,           // damaged or incomplete media
  UnsupportedCodec,  // media in a format that cannot be decoded
  EncoderRefused,    // the output's encoder is missing or refused the settings
  NoSpace,           // the output's disk is full (or the quota used up)
  TooLarge,          // the output outgrew what its file system allows
  Permission,        // reading the input or writing the output was refused
  ReadOnly,          // the output's disk is mounted read-only
  FolderGone,        // the output folder went away
  Stopped,           // the user stopped it
  RefusedOption,     // an option line could not be used
  NoSuchTrack,       // a track asked for by its number is not in the file
  CheckFailed,       // the finished output failed its check
  Libraries,         // the library set is missing or broken
  Other,             // none of the above
};

// The cause of a failure with Message; LogLines are the last lines its task
// logged, oldest first (they count only where the message is vague).
TFailCause FailCause(std::string_view message, const std::vector<std::string>& logLines = {});

// The sentence for Cause, ending with a full stop.
std::string_view FailSentence(TFailCause cause);

// How many of a file's last log lines are kept to tell why it failed.
constexpr size_t RecentLogLines = 6;

// FailSentence(FailCause(Message, LogLines)).
std::string ExplainFailure(std::string_view message, const std::vector<std::string>& logLines = {});
