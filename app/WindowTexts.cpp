#include "WindowTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "BatchRules.h"

namespace {

// Description (with its patterns, as the fixed entries write them) and
// patterns.
struct TExtraFilter {
  const char* Description;
  const char* Patterns;
};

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
  static const QStringList suffixes = [] {
    QStringList list;
    auto add = [&list](const QString& patterns) {
      for (const QString& pattern : patterns.split(QRegularExpression("[; ]"), Qt::SkipEmptyParts))
        if (pattern.startsWith("*.") && !list.contains(pattern.mid(2).toLower())) list << pattern.mid(2).toLower();
    };
    const QStringList parts = QString::fromStdString(OpenDialogFilter()).split('|');
    for (int i = 1; i < parts.size(); i += 2) add(parts[i]);
    for (const TExtraFilter& filter : ModernFilters) add(filter.Patterns);
    return list;
  }();
  return suffixes;
}

// The same as a set, for looking up.
const QSet<QString>& MediaSuffixes() {
  static const QSet<QString> suffixes(DialogSuffixes().begin(), DialogSuffixes().end());
  return suffixes;
}

}  // namespace

QString AllMediaNameFilter() {
  QStringList patterns;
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
  return MediaSuffixes().contains(QFileInfo(fileName).suffix().toLower());
}

QStringList MediaFilesInFolder(const QString& folder) {
  QStringList files;
  QDirIterator entries(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
  while (entries.hasNext()) {
    const QString file = entries.next();
    if (IsMediaFileName(file)) files << file;
  }
  std::sort(files.begin(), files.end());
  return files;
}

QString ClockText(double seconds) {
  return QString::fromStdString(FormatDuration(std::max(0.0, std::floor(seconds)), ':'));
}

QStringList SpeedTexts(int32_t currentMs, int32_t frames, double elapsedSeconds) {
  if (elapsedSeconds < 0.2) return {};
  if (currentMs > 0) {
    const double speed = currentMs / 1000.0 / elapsedSeconds;
    const QString factor = QString("%1×").arg(speed, 0, 'f', 1);
    return {factor + " realtime", factor, QString("%1×").arg(std::lround(speed))};
  }
  if (frames > 0) {
    const QString rate = QString::number(std::lround(frames / elapsedSeconds));
    return {rate + " fps", rate};
  }
  return {};
}

QStringList TimeTexts(double elapsedSeconds, double leftSeconds) {
  const QString elapsed = ClockText(elapsedSeconds);
  if (leftSeconds < 0) return {"Elapsed " + elapsed, elapsed};
  const QString left = ClockText(std::ceil(leftSeconds));
  // Minutes and seconds only, when the hours are 0.
  const auto brief = [](const QString& clock) { return clock.startsWith("00:") ? clock.mid(3) : clock; };
  return {"Elapsed " + elapsed + ", left " + left, elapsed + ", " + left + " left",
          brief(elapsed) + " + " + brief(left)};
}

QStringList CountTexts(int done, int failed, int stopped, int notBegun, int warned) {
  const QString head = QString("%1 done, %2 failed").arg(done).arg(failed);
  QString full = head + QString(", %1 stopped").arg(stopped);
  QString brief = head;
  if (stopped > 0) brief += QString(", %1 stopped").arg(stopped);
  if (notBegun > 0) {
    full += QString(", %1 not begun").arg(notBegun);
    brief += QString(", %1 not begun").arg(notBegun);
  }
  if (warned > 0) {
    full += QString(", %1 with warnings").arg(warned);
    brief += QString(", %1 with warnings").arg(warned);
  }
  const bool more = stopped > 0 || notBegun > 0 || warned > 0;
  return {full, brief, head + (more ? QString::fromUtf8(", \u2026") : QString())};
}

QString FittingText(const QStringList& wordings, const QFontMetrics& metrics, int width) {
  for (const QString& wording : wordings)
    if (metrics.horizontalAdvance(wording) <= width) return wording;
  return wordings.isEmpty() ? QString() : wordings.last();
}

double RemainingSeconds(int32_t currentMs, int32_t totalMs, double elapsedSeconds) {
  if (currentMs <= 0 || totalMs <= 0 || elapsedSeconds <= 0) return -1;
  return elapsedSeconds * std::max(0, totalMs - currentMs) / currentMs;
}

QString ReadableSize(int64_t bytes) {
  if (bytes < 1024) return QString("%1 bytes").arg(bytes);
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = bytes / 1024.0;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return QString("%1 %2").arg(value, 0, 'f', value < 10 ? 2 : 1).arg(units[unit]);
}
