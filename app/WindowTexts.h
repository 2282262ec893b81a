// What the window adds to its fixed texts: the extra entries of the open
// dialog, which files count as media when a folder is dropped, and the
// status bar's times, speed and sizes. Plain functions, no widgets.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <cstdint>

// The open dialog's name filters after the fixed ones: "All Media Files",
// the common modern containers, then "All files (*)" last.
QStringList ExtraDialogNameFilters();
// "All Media Files": every extension any entry of the dialog names, in lower
// and in upper case. The dialog opens with it selected.
QString AllMediaNameFilter();

// True when FileName's extension is one the open dialog offers for media
// ("All Supported Files" or one of the modern containers), in any case.
bool IsMediaFileName(const QString& fileName);

// The media files inside Folder and its subfolders (hidden ones left out),
// sorted by path.
QStringList MediaFilesInFolder(const QString& folder);

// "00:01:05" for 65 seconds (negative is taken as 0).
QString ClockText(double seconds);
// How fast a file converts, in wordings from the fullest to the shortest:
// "12.4× realtime", "12.4×", "12×" from the media time converted, else
// "25 fps", "25" from the frames; none before either can be told.
QStringList SpeedTexts(int32_t currentMs, int32_t frames, double elapsedSeconds);
// A file's times, fullest first: "Elapsed 00:00:12, left 00:00:05",
// "00:00:12, 00:00:05 left", "00:12 + 00:05"; Left below 0: not known yet.
QStringList TimeTexts(double elapsedSeconds, double leftSeconds);
// A batch's counts, fullest first: "4 done, 1 failed, 0 stopped, 2 not
// begun", then without the counts that are 0, then only done and failed
// followed by "…".
QStringList CountTexts(int done, int failed, int stopped, int notBegun, int warned = 0);
// The first of Wordings that fits Width with Metrics, else the last.
QString FittingText(const QStringList& wordings, const QFontMetrics& metrics, int width);
// The time a file still needs from its share done so far; negative when it
// cannot be told yet.
double RemainingSeconds(int32_t currentMs, int32_t totalMs, double elapsedSeconds);
// "512 bytes", "12.3 KB", "4.56 MB", "1.20 GB" (1 KB = 1024 bytes).
QString ReadableSize(int64_t bytes);
