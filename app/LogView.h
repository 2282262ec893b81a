// The batch's log lines, grouped by file, in a window of their own. The main
// window keeps the lines and hands them over; this only shows them.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPlainTextEdit;

// One line of a batch's log: the file it belongs to (empty: the batch) and
// its text with the time it arrived.
struct TLogEntry {
  QString File;
  QString Text;
};

class TFormLog : public QDialog {
  Q_OBJECT
 public:
  explicit TFormLog(QWidget* mainWindow);

  // Where the batch's log file is, or why it could not be written.
  void SetLogFile(const QString& text);
  // The lines by file, files in the order of their first line.
  void SetEntries(const std::vector<TLogEntry>& entries);
  QString Text() const;

 private:
  QLabel* FLogFile;
  QPlainTextEdit* FText;
};
