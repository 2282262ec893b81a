// What the window adds to its fixed texts: the extra entries of the open
// dialog, which files count as media when a folder is dropped, and the
// shared batch texts as the status bar takes them. Plain functions, no widgets.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "BatchTexts.h"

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
// in the natural order of their paths ("2" before "10").
QStringList MediaFilesInFolder(const QString& folder);

// A file's status while it converts, in the window's lists of wordings
// (fullest first): its times, its speed and its size.
struct TFileStatusTexts {
  QStringList Times;
  QStringList Speed;
  QString Size;
};
TFileStatusTexts FileStatusTexts(const TProgress& progress);
// A batch's counts in wordings, fullest first, from the window's tallies:
// the rows done, failed and stopped, the rows of the batch (those not
// accounted for were not begun) and the done rows with warnings.
QStringList BatchCountTexts(int done, int failed, int stopped, int total, int warned);
// The whole batch's figures in wordings, fullest first.
QStringList BatchWholeTexts(const TBatchFigures& figures);
// The first of Wordings that fits Width with Metrics, else the last.
QString FittingText(const QStringList& wordings, const QFontMetrics& metrics, int width);
