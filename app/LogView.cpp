// The window that shows a batch's log lines by file.
#include "LogView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dialogs.h"

TFormLog::TFormLog(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("FormLog");
  setWindowTitle("Log");
  ApplyModernFont(*this);
  resize(640, 400);
  FLogFile = new QLabel(this);
  FLogFile->setObjectName("LogFileLabel");
  FLogFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FLogFile->setWordWrap(true);
  FText = new QPlainTextEdit(this);
  FText->setObjectName("LogText");
  FText->setReadOnly(true);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  FText->setPlaceholderText("No batch has run yet.");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("LogCloseButton");
  // Close only hides, so the same dialog is shown again with its text kept.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLogFile);
  layout->addWidget(FText, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
}

void TFormLog::SetLogFile(const QString& text) { FLogFile->setText(text); }

// Rebuilds the whole text on each call: one heading per file, in the order its first entry came,
// then that file's entries indented four spaces; an empty file name heads as Batch, so entries for
// a, an empty name, then a again give a with two lines, then Batch with one.
void TFormLog::SetEntries(const std::vector<TLogEntry>& entries) {
  QStringList files;
  for (const TLogEntry& entry : entries)
    if (!files.contains(entry.File)) files << entry.File;
  QString text;
  for (const QString& file : files) {
    text += (file.isEmpty() ? QString("Batch") : file) + '\n';
    for (const TLogEntry& entry : entries)
      if (entry.File == file) text += "    " + entry.Text + '\n';
  }
  FText->setPlainText(text);
  // Puts the cursor after the last line so the newest entries are in view.
  FText->moveCursor(QTextCursor::End);
}

QString TFormLog::Text() const { return FText->toPlainText(); }
