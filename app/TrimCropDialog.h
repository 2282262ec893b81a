// The "Trim and crop…" dialog of a row: the part of the file kept and the
// rectangle of its picture kept, with the pictures at both times (decoded
// off the window's thread) and the rectangle drawn on them.
#pragma once

#include <QDialog>
#include <QImage>
#include <atomic>
#include <optional>
#include <thread>

#include "TrimCrop.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidgetItem;

class TFormTrimCrop : public QDialog {
  Q_OBJECT
 public:
  explicit TFormTrimCrop(QWidget* mainWindow);
  ~TFormTrimCrop() override;

  // Shows the row's own choice for its file (lasting Duration milliseconds,
  // -1 unknown); accepted, it is kept on the row.
  void EditRow(QTableWidgetItem& row, int64_t duration);
  // The part of the row's file kept (nothing asked: the whole file).
  static TTrimRequest TrimOfRow(const QTableWidgetItem& row);
  // The row's own crop; nothing when it has none (the window's setting holds).
  static std::optional<TCropRequest> CropOfRow(const QTableWidgetItem& row);

 private:
  void Show(const TTrimRequest& trim, const std::optional<TCropRequest>& crop);
  // The request the fields show; Problem in words when a field cannot be read.
  bool Shown(TTrimRequest& trim, std::optional<TCropRequest>& crop, QString& problem) const;
  void LoadPictures();
  void StopLoading();
  void DrawPictures();
  void Accepted();

  QTableWidgetItem* FRow = nullptr;
  std::string FFile;
  int64_t FDuration = -1;
  QLineEdit* FStart;
  QLineEdit* FEnd;
  QComboBox* FCropMode;
  QSpinBox* FSides[4];  // top, bottom, left, right
  QLabel* FPictures[2];  // at the start, at the end
  QLabel* FProblem;
  QImage FImages[2];
  // The decode of the two pictures: one at a time, stopped when the dialog
  // asks for others or goes.
  std::thread FLoader;
  std::atomic<int> FLoadStop{0};
  int FLoadTurn = 0;  // which load the pictures shown come from
};
