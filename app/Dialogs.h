// The "Additional Options" dialog and the About dialog. Both are created once
// at start-up as children of the main window, stay above it and are centred
// on it; closing only hides them.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTimer;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The standard user-interface font of the platform for Window and its children.
void ApplyModernFont(QWidget& window);

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm4(QWidget* mainWindow);

  QCheckBox* CheckBoxOverWrite() const { return FCheckBoxOverWrite; }
  QSpinBox* SpinEdit1() const { return FSpinEdit1; }
  // HDR inputs stay HDR where the profile's codec can keep it (HEVC, VP9,
  // AV1); unchecked, every output is SDR.
  QCheckBox* CheckBoxKeepHdr() const { return FCheckBoxKeepHdr; }
  // What the window does when a batch has ended, and whether also after a
  // failed file; kept in the settings file as they change.
  QComboBox* ComboWhenDone() const { return FComboWhenDone; }
  QCheckBox* CheckBoxWhenDoneFailed() const { return FCheckBoxWhenDoneFailed; }
  // Every file's black bars cut off (a row's own crop wins); off by default.
  QCheckBox* CheckBoxAutoCrop() const { return FCheckBoxAutoCrop; }
  // Every file made this size at most ("25M", "700 MiB"); empty: the profile's rate.
  QLineEdit* EditTargetSize() const { return FEditTargetSize; }

  // Runs with every new spin value (the user's or a restored one).
  std::function<void(int)> OnSpinEdit1Change;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QGroupBox* FGroupBox1;
  QCheckBox* FCheckBoxOverWrite;
  QSpinBox* FSpinEdit1;
  QCheckBox* FCheckBoxKeepHdr;
  QCheckBox* FCheckBoxAutoCrop;
  QLineEdit* FEditTargetSize;
  QLabel* FLabel1;
  QComboBox* FComboWhenDone;
  QCheckBox* FCheckBoxWhenDoneFailed;
  QPushButton* FButton1;
};

// The countdown before the "When done" action: it says what comes and when,
// and any key or "Cancel" ends it. OnElapsed runs when it reaches 0.
class TFormCountdown : public QDialog {
  Q_OBJECT
 public:
  explicit TFormCountdown(QWidget* mainWindow);
  void Start(const std::function<QString(int seconds)>& text, int seconds);
  std::function<void()> OnElapsed;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Tick();
  std::function<QString(int)> FText;
  int FLeft = 0;
  QLabel* FLabel;
  QTimer* FTimer;
};

class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  // OpenUrl opens the two links with the desktop's handlers.
  TFormAbout(QWidget* mainWindow, const QUrl& website, const QUrl& support, std::function<bool(const QUrl&)> openUrl);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QUrl FWebsite;
  QUrl FSupport;
  std::function<bool(const QUrl&)> FOpenUrl;
};

// Centres Dialog on its parent window.
void CentreOnParent(QWidget& dialog);
