// The "Additional Options" and About dialogs.
#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QSettings>
#include <QTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "BatchRules.h"
#include "KestrovaIcon.h"
#include "SettingsStore.h"

namespace {

// A label that reads as a link (blue, underlined, hand cursor) and keeps its
// text exactly as written, blanks included.
class TLinkLabel : public QLabel {
 public:
  // The click action is kept and run by mouseReleaseEvent; an empty function makes the label inert
  // while it still looks like a link.
  TLinkLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
      : QLabel(text, parent), FOnClick(std::move(onClick)) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet("color: blue; text-decoration: underline;");
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The action runs only when the left button is let go over the label itself, so pressing and
    // dragging off before release cancels it, as with a button. The base handler still gets every
    // release.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && FOnClick) FOnClick();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> FOnClick;
};

// CustomizeWindowHint turns off the default title-bar buttons, so only the title and close button
// listed here show. The fixed-size hint keeps the frame from offering a resize.
constexpr Qt::WindowFlags DialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                        Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;

}  // namespace

// Children inherit the font unless they set their own, so one call on a dialog covers every widget
// created in it.
void ApplyModernFont(QWidget& window) { window.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont)); }

void CentreOnParent(QWidget& dialog) {
  // Without a parent the dialog stays where the window system put it. The dialog's current width
  // and height are used, so its size must be final first. Example: parent frame centred at
  // (500,400), dialog 408×247 → moved to (296,277).
  if (const QWidget* parent = dialog.parentWidget()) {
    const QRect frame = parent->frameGeometry();
    dialog.move(frame.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
  }
}

TForm4::TForm4(QWidget* mainWindow) : QDialog(mainWindow, DialogFlags) {
  setObjectName("Form4");
  setWindowTitle("Additional Options");
  ApplyModernFont(*this);
  setFixedSize(408, 247);

  FGroupBox1 = new QGroupBox(" Additional Options ", this);
  FGroupBox1->setObjectName("GroupBox1");
  FCheckBoxOverWrite = new QCheckBox("Overwrite Existing File With The Same Name", FGroupBox1);
  FCheckBoxOverWrite->setObjectName("CheckBoxOverWrite");
  FSpinEdit1 = new QSpinBox(FGroupBox1);
  FSpinEdit1->setObjectName("SpinEdit1");
  // The starting value is set before the valueChanged connection below is made, so
  // OnSpinEdit1Change never sees this 27; only later changes reach it.
  FSpinEdit1->setRange(26, 47);
  FSpinEdit1->setValue(27);
  FCheckBoxKeepHdr = new QCheckBox("Keep HDR", FGroupBox1);
  FCheckBoxKeepHdr->setObjectName("CheckBoxKeepHdr");
  // On by default: HDR inputs keep HDR unless the user unchecks it.
  FCheckBoxKeepHdr->setChecked(true);
  FCheckBoxKeepHdr->setToolTip("HDR videos stay HDR in HEVC, VP9 and AV1 outputs; unchecked, every output is SDR");
  FLabel1 = new QLabel(" Drop Down Items in Output Format List", FGroupBox1);
  FLabel1->setObjectName("Label1");
  FCheckBoxAutoCrop = new QCheckBox("Crop black bars automatically", FGroupBox1);
  FCheckBoxAutoCrop->setObjectName("CheckBoxAutoCrop");
  FEditTargetSize = new QLineEdit(FGroupBox1);
  FEditTargetSize->setObjectName("EditTargetSize");
  FEditTargetSize->setPlaceholderText("e.g. 25M or 700MiB");
  FButton1 = new QPushButton("Done", this);
  FButton1->setObjectName("Button1");

  auto* spinRow = new QHBoxLayout;
  spinRow->addWidget(FSpinEdit1);
  spinRow->addWidget(FLabel1, 1);
  // "When done": what follows a batch that ended.
  FComboWhenDone = new QComboBox(FGroupBox1);
  FComboWhenDone->setObjectName("ComboWhenDone");
  // The combo's item index is the position in WhenDoneTexts, and that index is what gets stored.
  for (std::string_view text : WhenDoneTexts)
    FComboWhenDone->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  FCheckBoxWhenDoneFailed = new QCheckBox("even if a file failed", FGroupBox1);
  FCheckBoxWhenDoneFailed->setObjectName("CheckBoxWhenDoneFailed");
  auto* whenDoneLabel = new QLabel("When done", FGroupBox1);
  whenDoneLabel->setBuddy(FComboWhenDone);
  auto* whenDoneRow = new QHBoxLayout;
  whenDoneRow->addWidget(whenDoneLabel);
  whenDoneRow->addWidget(FComboWhenDone);
  whenDoneRow->addWidget(FCheckBoxWhenDoneFailed, 1);
  {
    // Both values are restored before the change handlers are connected, so restoring does not
    // write them straight back. A missing key reads as 0; the stored number goes through
    // WhenDoneOf before it becomes the index.
    const QSettings store = OpenSettingsStore();
    FComboWhenDone->setCurrentIndex(static_cast<int>(WhenDoneOf(store.value("When Done", 0).toInt())));
    FCheckBoxWhenDoneFailed->setChecked(store.value("When Done Even If Failed", 0).toInt() != 0);
  }
  // Each change is written at once, so the choice survives without an explicit save.
  connect(FComboWhenDone, &QComboBox::currentIndexChanged, this, [](int index) {
    QSettings store = OpenSettingsStore();
    store.setValue("When Done", index);
  });
  connect(FCheckBoxWhenDoneFailed, &QCheckBox::toggled, this, [](bool checked) {
    QSettings store = OpenSettingsStore();
    store.setValue("When Done Even If Failed", checked ? 1 : 0);
  });
  auto* groupLayout = new QVBoxLayout(FGroupBox1);
  groupLayout->addWidget(FCheckBoxOverWrite);
  groupLayout->addLayout(spinRow);
  groupLayout->addWidget(FCheckBoxKeepHdr);
  groupLayout->addLayout(whenDoneRow);
  groupLayout->addWidget(FCheckBoxAutoCrop);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(new QLabel(" Target size of each file:", FGroupBox1));
  sizeRow->addWidget(FEditTargetSize, 1);
  groupLayout->addLayout(sizeRow);
  groupLayout->addStretch();
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(FButton1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FGroupBox1, 1);
  layout->addLayout(buttonRow);

  connect(FSpinEdit1, &QSpinBox::valueChanged, this, [this](int value) {
    if (OnSpinEdit1Change) OnSpinEdit1Change(value);
  });
  connect(FButton1, &QPushButton::clicked, this, &QDialog::close);
}

// Centred on every showing, not only the first, since the main window may have moved while the
// dialog was hidden.
void TForm4::showEvent(QShowEvent* event) {
  CentreOnParent(*this);
  QDialog::showEvent(event);
}

TFormCountdown::TFormCountdown(QWidget* mainWindow) : QDialog(mainWindow, DialogFlags) {
  setObjectName("FormCountdown");
  setWindowTitle("When done");
  ApplyModernFont(*this);
  FLabel = new QLabel(this);
  FLabel->setObjectName("LabelCountdown");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtonCancelCountdown");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* hint = new QLabel("Press any key to cancel.", this);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabel);
  layout->addWidget(hint);
  layout->addLayout(buttonRow);
  // One tick per second. The finished connection stops the timer on accept, reject or Cancel, so
  // no tick runs once the dialog has closed.
  FTimer = new QTimer(this);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
  connect(this, &QDialog::finished, FTimer, &QTimer::stop);
}

// The first text is shown at once with the full count. adjustSize comes before centring so that
// the fitted size is the one centred. open() shows the dialog window-modal and returns at once;
// the countdown runs on the event loop.
void TFormCountdown::Start(const std::function<QString(int)>& text, int seconds) {
  FText = text;
  FLeft = seconds;
  FLabel->setText(FText(FLeft));
  adjustSize();
  CentreOnParent(*this);
  FTimer->start();
  open();
}

void TFormCountdown::Tick() {
  // Start(text, 3): the label shows 3, then 2 and 1 on the next two ticks; the third tick reaches
  // 0 and ends it, so OnElapsed runs about three seconds after Start. With 1 or less, the first
  // tick ends it.
  if (--FLeft > 0) {
    FLabel->setText(FText(FLeft));
    return;
  }
  // Accepting first stops the timer and closes the dialog before the action runs, so the action
  // never finds the countdown still open.
  accept();
  if (OnElapsed) OnElapsed();
}

// The base handler is not called, so Escape, Enter and every other key all take this same path.
void TFormCountdown::keyPressEvent(QKeyEvent*) {
  // One key, whichever, cancels.
  reject();
}

TFormAbout::TFormAbout(QWidget* mainWindow, const QUrl& website, const QUrl& support,
                       std::function<bool(const QUrl&)> openUrl)
    : QDialog(mainWindow, DialogFlags), FWebsite(website), FSupport(support), FOpenUrl(std::move(openUrl)) {
  setObjectName("FormAbout");
  setWindowTitle("About");
  ApplyModernFont(*this);
  setFixedSize(370, 260);

  auto* image1 = new QLabel(this);
  image1->setObjectName("Image1");
  // The 32-pixel pixmap matches the label's fixed size, so the title row's height does not depend
  // on the icon's own sizes.
  image1->setPixmap(KestrovaIcon().pixmap(32, 32));
  image1->setFixedSize(32, 32);
  auto* label1 = new QLabel("Kestrova 4.0", this);
  label1->setObjectName("Label1");
  QFont bold = label1->font();
  bold.setBold(true);
  label1->setFont(bold);
  auto* label2 = new TLinkLabel(
      "Visit Tessaly Website  for More Softwares ", [this] { FOpenUrl(FWebsite); }, this);
  label2->setObjectName("Label2");
  auto* label3 = new TLinkLabel(
      "Contact Support Department", [this] { FOpenUrl(FSupport); }, this);
  label3->setObjectName("Label3");
  auto* speedButton1 = new QPushButton("OK", this);
  speedButton1->setObjectName("SpeedButton1");
  connect(speedButton1, &QPushButton::clicked, this, &QDialog::accept);

  auto* title = new QHBoxLayout;
  title->addWidget(image1);
  title->addSpacing(12);
  title->addWidget(label1, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(speedButton1);
  buttonRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->addLayout(title);
  layout->addSpacing(24);
  layout->addWidget(label2);
  layout->addSpacing(8);
  layout->addWidget(label3);
  layout->addStretch();
  layout->addLayout(buttonRow);
}

// As with the options dialog, it is centred again each time it is shown.
void TFormAbout::showEvent(QShowEvent* event) {
  CentreOnParent(*this);
  QDialog::showEvent(event);
}
