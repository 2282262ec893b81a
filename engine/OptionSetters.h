// The engine's typed option setters, listed by the value they take; each is
// a member of TCustomFFmpeg (engine/FFmpeg.h), which declares them from
// these lists. A setter that cannot take its value throws FFMpegException.
// Texts are an option line's value:
// - "fit_within=WxH": a larger picture is made smaller, its aspect kept;
// - "max_mb_rate=N": at most N macroblocks a second, by a lower picture rate;
// - "max_mb=N": at most N macroblocks a picture; a larger picture is made
//   smaller, its aspect kept;
// - "audio_streams", "subtitle_streams" ("0:1,0:2"): the input streams the
//   outputs' streams take; "burn_subtitles" takes one. An empty text clears
//   the choice.
// SetOwnVerbosity sets the engine's verbosity and leaves the library log
// level, which SetVerbosity sets for the whole process, as it is.
// The languages and the switches that turn a kind of stream off are the task
// records' own: no option line carries them.
#pragma once

#define KESTROVA_ENGINE_TEXT_SETTERS(X) \
  X(SetInputFormat)                     \
  X(SetOutputFormat)                    \
  X(SetFormat)                          \
  X(SetFrameRate)                       \
  X(SetFrameSize)                       \
  X(SetFitWithin)                       \
  X(SetMaxMacroblockRate)               \
  X(SetMaxMacroblocks)                  \
  X(SetAspectRatio)                     \
  X(SetPixelFormat)                     \
  X(SetRcOverride)                      \
  X(SetVideoStandard)                   \
  X(SetVideoCodec)                      \
  X(SetAudioCodec)                      \
  X(SetSubtitleCodec)                   \
  X(SetVideoTag)                        \
  X(SetAudioTag)                        \
  X(AddVideoHook)                       \
  X(AddStreamMap)                       \
  X(AddMetaDataMap)                     \
  X(SetInputTimeScale)                  \
  X(SetRecordingTimeText)               \
  X(SetStartTimeText)                   \
  X(SetInputTimeOffsetText)             \
  X(SetTimestampText)                   \
  X(SetTitle)                           \
  X(SetAuthor)                          \
  X(SetCopyright)                       \
  X(SetComment)                         \
  X(SetGenre)                           \
  X(SetAlbum)                           \
  X(SetIntraMatrix)                     \
  X(SetInterMatrix)                     \
  X(SetVStatsFile)                      \
  X(ParseTarget)                        \
  X(SetAudioSources)                    \
  X(SetSubtitleSources)                 \
  X(SetBurnSource)                      \
  X(SetAudioLanguage)                   \
  X(SetSubtitleLanguage)

#define KESTROVA_ENGINE_NUMBER_SETTERS(X) \
  X(SetCropTop)                           \
  X(SetCropBottom)                        \
  X(SetCropLeft)                          \
  X(SetCropRight)                         \
  X(SetPadTop)                            \
  X(SetPadBottom)                         \
  X(SetPadLeft)                           \
  X(SetPadRight)                          \
  X(SetPadColor)                          \
  X(SetTopFieldFirst)                     \
  X(SetMeThreshold)                       \
  X(SetAudioSampleRate)                   \
  X(SetAudioChannels)                     \
  X(SetAudioVolume)                       \
  X(SetAudioSyncMethod)                   \
  X(SetVideoSyncMethod)                   \
  X(SetVideoChannel)                      \
  X(SetYear)                              \
  X(SetTrack)                             \
  X(SetPass)                              \
  X(SetProgramId)                         \
  X(SetDeinterlace)                       \
  X(SetThreadCount)                       \
  X(SetOwnVerbosity)

#define KESTROVA_ENGINE_SCALE_SETTERS(X) \
  X(SetVideoQScale)                      \
  X(SetMuxMaxDelay)                      \
  X(SetMuxPreload)

#define KESTROVA_ENGINE_ACTIONS(X) \
  X(AddVideoStream)                \
  X(AddAudioStream)                \
  X(AddSubtitleStream)             \
  X(DisableVideo)                  \
  X(DisableAudio)                  \
  X(DisableSubtitles)

// Declares the setters of the lists, by the value each takes.
#define KESTROVA_TEXT_SETTER(Name) void Name(const std::string& value);
#define KESTROVA_NUMBER_SETTER(Name) void Name(int value);
#define KESTROVA_SCALE_SETTER(Name) void Name(double value);
#define KESTROVA_ACTION(Name) void Name();
#define KESTROVA_DECLARE_ENGINE_SETTERS                  \
  KESTROVA_ENGINE_TEXT_SETTERS(KESTROVA_TEXT_SETTER)     \
  KESTROVA_ENGINE_NUMBER_SETTERS(KESTROVA_NUMBER_SETTER) \
  KESTROVA_ENGINE_SCALE_SETTERS(KESTROVA_SCALE_SETTER)   \
  KESTROVA_ENGINE_ACTIONS(KESTROVA_ACTION)
