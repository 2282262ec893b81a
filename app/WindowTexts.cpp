// The open dialog's extra entries, media files in folders, the status bar's wordings.
#include "WindowTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "BatchList.h"
#include "BatchRules.h"

namespace {

// Description (with its patterns, as the fixed entries write them) and
// patterns.
struct TExtraFilter {
  const char* Description;
  // Entries are separated by ';'. Patterns() turns them into the space-separated form a dialog
  // name filter takes, and DialogSuffixes reads the extensions from them.
  const char* Patterns;
};

// Each entry becomes a dialog entry in ExtraDialogNameFilters, and its extensions join
// DialogSuffixes. An extension added here is therefore also listed under "All Media Files",
// accepted by IsMediaFileName and picked up from dropped folders.
const TExtraFilter ModernFilters[] = {
    {"Matroska Files (*.mkv, *.mka)", "*.mkv;*.mka"},
    {"WebM Files (*.webm)", "*.webm"},
    {"MPEG Transport Stream Files (*.ts, *.m2ts, *.mts)", "*.ts;*.m2ts;*.mts"},
    {"MPEG-4 Video Files (*.m4v)", "*.m4v"},
    {"FLAC Files (*.flac)", "*.flac"},
    {"Opus Files (*.opus)", "*.opus"},
};

QString Patterns(const char* patterns) {
  QStringList list;
  for (const QString& pattern : QString(patterns).split(';', Qt::SkipEmptyParts)) list << pattern.trimmed();
  return list.join(' ');
}

// Every extension the entries of the open dialog name, lower case, no dot,
// in the order they first appear.
const QStringList& DialogSuffixes() {
  // A function-local static: the list is built once, on the first call, and every later call
  // returns the same list.
  static const QStringList suffixes = [] {
    QStringList list;
    auto add = [&list](const QString& patterns) {
      // Splits on ';' or a space, so both the fixed filter's form and ModernFilters' form are
      // read. Pieces not starting with "*." (such as "*") are skipped, and an extension already
      // present in any case is not added again.
      for (const QString& pattern : patterns.split(QRegularExpression("[; ]"), Qt::SkipEmptyParts))
        if (pattern.startsWith("*.") && !list.contains(pattern.mid(2).toLower())) list << pattern.mid(2).toLower();
    };
    // The filter string is treated as alternating description and patterns, so only the odd parts
    // are read: for "Video|*.avi;*.mp4|All|*" these are parts 1 and 3.
    const QStringList parts = QString::fromStdString(OpenDialogFilter()).split('|');
    for (int i = 1; i < parts.size(); i += 2) add(parts[i]);
    for (const TExtraFilter& filter : ModernFilters) add(filter.Patterns);
    return list;
  }();
  return suffixes;
}

// The same as a set, for looking up.
const QSet<QString>& MediaSuffixes() {
  // Built from the finished list, so it holds the same extensions without their order.
  static const QSet<QString> suffixes(DialogSuffixes().begin(), DialogSuffixes().end());
  return suffixes;
}

}  // namespace

QString AllMediaNameFilter() {
  QStringList patterns;
  // Each extension is listed twice, for example "mkv" gives "*.mkv *.MKV". A mixed-case name such
  // as "a.Mkv" matches neither pattern.
  for (const QString& suffix : DialogSuffixes()) patterns << "*." + suffix << "*." + suffix.toUpper();
  return "All Media Files (" + patterns.join(' ') + ")";
}

QStringList ExtraDialogNameFilters() {
  QStringList filters{AllMediaNameFilter()};
  for (const TExtraFilter& filter : ModernFilters)
    filters << QString("%1 (%2)").arg(filter.Description, Patterns(filter.Patterns));
  filters << "All files (*) (*)";
  return filters;
}

bool IsMediaFileName(const QString& fileName) {
  // QFileInfo::suffix takes the text after the last dot, so "Show.Part1.MKV" gives "MKV", which is
  // looked up as "mkv".
  return MediaSuffixes().contains(QFileInfo(fileName).suffix().toLower());
}

QStringList MediaFilesInFolder(const QString& folder) {
  QStringList files;
  // Without QDir::Hidden, hidden files are not listed. Subdirectories makes the walk reach every
  // level below the folder.
  QDirIterator entries(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
  while (entries.hasNext()) {
    const QString file = entries.next();
    if (IsMediaFileName(file)) files << file;
  }
  // As people number their files: "2" before "10".
  std::sort(files.begin(), files.end(),
            [](const QString& a, const QString& b) { return NaturalLess(a.toStdString(), b.toStdString()); });
  return files;
}

namespace {

// Each text is converted with QString::fromStdString, which reads it as UTF-8.
QStringList Wordings(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list << QString::fromStdString(text);
  return list;
}

}  // namespace

TFileStatusTexts FileStatusTexts(const TProgress& progress) {
  return {Wordings(TimeWordings(progress)), Wordings(SpeedWordings(progress)),
          QString::fromStdString(SizeText(progress.Size))};
}

QStringList BatchWholeTexts(const TBatchFigures& figures) { return Wordings(BatchWordings(figures)); }

QStringList BatchCountTexts(int done, int failed, int stopped, int total, int warned) {
  TBatchCounts counts;
  counts.Done = done;
  counts.Failed = failed;
  counts.Stopped = stopped;
  // Clamped at zero so tallies that overrun the total give no negative count: total 10, with 4
  // done, 3 failed and 5 stopped, gives -2, which becomes 0.
  counts.NotBegun = std::max(0, total - done - failed - stopped);
  counts.WithWarnings = warned;
  return Wordings(CountWordings(counts));
}

QString FittingText(const QStringList& wordings, const QFontMetrics& metrics, int width) {
  // The wordings are tried in order, fullest first. With widths 180, 120 and 60 and a width of
  // 100, the third is returned.
  for (const QString& wording : wordings)
    if (metrics.horizontalAdvance(wording) <= width) return wording;
  // When nothing fits, the last (shortest) wording is returned even though it overflows. An empty
  // list gives an empty string.
  return wordings.isEmpty() ? QString() : wordings.last();
}
