// What the window adds to its fixed texts: the extra entries of the open
// dialog, which files count as media when a folder is dropped, and the
// status bar's times, speed and sizes. Plain functions, no widgets.
#pragma once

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
// How fast a file converts: "2.4× realtime" from the media time converted,
// else "25 fps" from the frames; empty before either can be told.
QString SpeedText(int32_t currentMs, int32_t frames, double elapsedSeconds);
// The time a file still needs from its share done so far; negative when it
// cannot be told yet.
double RemainingSeconds(int32_t currentMs, int32_t totalMs, double elapsedSeconds);
// "512 bytes", "12.3 KB", "4.56 MB", "1.20 GB" (1 KB = 1024 bytes).
QString ReadableSize(int64_t bytes);
