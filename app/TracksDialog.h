// The "Audio and subtitles…" dialog: which audio and subtitle tracks the
// files of the list give. Its preferences (audio languages, every audio
// track, what becomes of subtitles and their languages) are remembered
// between runs; a row of the list may have a choice of its own, made with
// that file's tracks in view.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "MediaRow.h"
#include "TrackChoice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidgetItem;

class TFormTracks : public QDialog {
  Q_OBJECT
 public:
  // Reads the remembered preferences.
  explicit TFormTracks(QWidget* mainWindow);

  // What every file is converted with, unless its row has its own choice.
  const TTrackPreferences& Preferences() const { return FPreferences; }
  // Shows the preferences; accepted, they are taken and remembered.
  void EditPreferences();
  // Shows the choice of the file of Row (its file name cell) with the file's
  // tracks; accepted, it is kept on the row.
  void EditRow(QTableWidgetItem& row, const TMediaRow& media);
  // What the file of Row is converted with.
  TTrackPreferences ForRow(const QTableWidgetItem& row) const;
  // The tracks of a file in a few lines, for its row's tooltip.
  static QString Summary(const TMediaRow& media);

 private:
  void Show(const TTrackPreferences& shown, const TMediaRow* media);
  TTrackPreferences Shown() const;
  void Accepted();

  TTrackPreferences FPreferences;
  QTableWidgetItem* FRow = nullptr;  // the row being edited; none: the preferences
  QLabel* FTracksLabel;
  QListWidget* FTracks;
  QLineEdit* FAudioLanguages;
  QCheckBox* FAllAudio;
  QComboBox* FAudioTrack;
  QComboBox* FSubtitles;
  QLineEdit* FSubtitleLanguages;
  QComboBox* FSubtitleTrack;
  QLabel* FProblem;
};
