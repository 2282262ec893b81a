// The "Trim and crop…" dialog: a row's part of the file and its picture rectangle.
#include "TrimCropDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "FrameSampler.h"
#include "MainWindow.h"

namespace {

// The crop box's entries, in the order of TCropRequest's modes.
const char* const CropModes[] = {"Whole picture", "Black bars found automatically", "These pixels off"};

// The size of each preview label. DrawPictures scales every picture down to fit it, keeping its
// aspect ratio, and sets the red pen's width from kPictureWidth.
constexpr int kPictureWidth = 240, kPictureHeight = 150;

// A time field: empty is "not given".
std::optional<int64_t> FieldTime(const QLineEdit& field, bool& readable) {
  const QString text = field.text().trimmed();
  // An empty field counts as readable and gives no time. Only text that ParseClockTime rejects
  // clears Readable, so callers can tell "not given" from "written wrong".
  readable = true;
  if (text.isEmpty()) return std::nullopt;
  const auto time = ParseClockTime(text.toStdString());
  readable = time.has_value();
  return time;
}

// A negative time means not given and shows an empty field, so the field's placeholder appears.
QString TimeField(int64_t milliseconds) {
  return milliseconds < 0 ? QString() : QString::fromStdString(ClockTimeText(milliseconds));
}

// The row keeps "start;end;crop" (milliseconds, -1 when not given; the crop
// as the command line writes it, empty for none of its own).
QString Encode(const TTrimRequest& trim, const std::optional<TCropRequest>& crop) {
  // For example, start 1500 with no end and no crop of its own is kept as "1500;-1;".
  return QString("%1;%2;%3")
      .arg(trim.Start)
      .arg(trim.End)
      .arg(crop ? QString::fromStdString(CropRequestText(*crop)) : QString());
}

QStringList Stored(const QTableWidgetItem& row) {
  // A row with no stored value, or any value that does not split into exactly three parts, reads
  // as nothing asked: no start, no end, no crop.
  const QStringList parts = row.data(rrTrimCrop).toString().split(';');
  return parts.size() == 3 ? parts : QStringList{"-1", "-1", ""};
}

}  // namespace

TFormTrimCrop::TFormTrimCrop(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("FormTrimCrop");
  FStart = new QLineEdit(this);
  FStart->setObjectName("EditStart");
  FStart->setPlaceholderText("the beginning");
  FEnd = new QLineEdit(this);
  FEnd->setObjectName("EditEnd");
  FEnd->setPlaceholderText("the end");
  FCropMode = new QComboBox(this);
  FCropMode->setObjectName("ComboCrop");
  for (const char* mode : CropModes) FCropMode->addItem(mode);
  auto* sides = new QHBoxLayout;
  const char* names[] = {"Top", "Bottom", "Left", "Right"};
  for (int i = 0; i < 4; ++i) {
    FSides[i] = new QSpinBox(this);
    FSides[i]->setObjectName(QString("SpinCrop") + names[i]);
    FSides[i]->setRange(0, 4000);
    FSides[i]->setSingleStep(2);
    sides->addWidget(new QLabel(QString(names[i]) + ":", this));
    sides->addWidget(FSides[i]);
  }
  auto* pictures = new QHBoxLayout;
  for (int i = 0; i < 2; ++i) {
    FPictures[i] = new QLabel(this);
    FPictures[i]->setObjectName(i == 0 ? "PictureStart" : "PictureEnd");
    FPictures[i]->setFixedSize(kPictureWidth, kPictureHeight);
    FPictures[i]->setAlignment(Qt::AlignCenter);
    FPictures[i]->setFrameShape(QFrame::StyledPanel);
    pictures->addWidget(FPictures[i]);
  }
  FProblem = new QLabel(this);
  FProblem->setObjectName("LabelProblem");
  FProblem->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* form = new QFormLayout;
  form->addRow("Start (seconds, mm:ss or hh:mm:ss.mmm):", FStart);
  form->addRow("End:", FEnd);
  form->addRow("Crop:", FCropMode);
  form->addRow("", sides);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(pictures);
  layout->addWidget(FProblem);
  layout->addWidget(buttons);

  connect(FStart, &QLineEdit::editingFinished, this, [this] { LoadPictures(); });
  connect(FEnd, &QLineEdit::editingFinished, this, [this] { LoadPictures(); });
  connect(FCropMode, &QComboBox::currentIndexChanged, this, [this](int mode) {
    for (QSpinBox* side : FSides) side->setEnabled(mode == TCropRequest::crManual);
    DrawPictures();
  });
  for (QSpinBox* side : FSides) connect(side, &QSpinBox::valueChanged, this, [this] { DrawPictures(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accepted(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] { StopLoading(); });
}

TFormTrimCrop::~TFormTrimCrop() { StopLoading(); }

void TFormTrimCrop::EditRow(QTableWidgetItem& row, int64_t duration) {
  // FRow is only set while exec() runs, so Accepted writes to this row and no other. The file name
  // cell's trimmed text is the file the pictures are decoded from.
  FRow = &row;
  FFile = row.text().trimmed().toStdString();
  FDuration = duration;
  setWindowTitle("Trim and crop " + row.text());
  Show(TrimOfRow(row), CropOfRow(row));
  LoadPictures();
  exec();
  FRow = nullptr;
}

TTrimRequest TFormTrimCrop::TrimOfRow(const QTableWidgetItem& row) {
  const QStringList parts = Stored(row);
  return {parts[0].toLongLong(), parts[1].toLongLong(), -1};
}

std::optional<TCropRequest> TFormTrimCrop::CropOfRow(const QTableWidgetItem& row) {
  return ParseCropText(Stored(row)[2].toStdString());
}

void TFormTrimCrop::Show(const TTrimRequest& trim, const std::optional<TCropRequest>& crop) {
  // A start of 0 shows as an empty field, just like a start that was not given, since both mean
  // the beginning.
  FStart->setText(TimeField(trim.Start > 0 ? trim.Start : -1));
  FEnd->setText(TimeField(trim.End));
  const TCropRequest shown = crop.value_or(TCropRequest{});
  // The box's index is the mode, because CropModes lists the entries in the order of the modes.
  FCropMode->setCurrentIndex(shown.Mode);
  const int values[] = {shown.Rect.Top, shown.Rect.Bottom, shown.Rect.Left, shown.Rect.Right};
  for (int i = 0; i < 4; ++i) {
    FSides[i]->setValue(values[i]);
    FSides[i]->setEnabled(shown.Mode == TCropRequest::crManual);
  }
  FProblem->clear();
}

bool TFormTrimCrop::Shown(TTrimRequest& trim, std::optional<TCropRequest>& crop, QString& problem) const {
  bool startRead = false, endRead = false;
  const auto start = FieldTime(*FStart, startRead);
  const auto end = FieldTime(*FEnd, endRead);
  // An unreadable field stops here, before the trim is checked. LoadPictures recognises this
  // problem by its leading "Write".
  if (!startRead || !endRead) {
    problem = "Write a time as seconds (90), mm:ss (1:30) or hh:mm:ss.mmm (0:01:30.500)";
    return false;
  }
  trim = {start.value_or(-1), end.value_or(-1), -1};
  std::string refusal;
  // The trim is checked against the file's duration. Any refusal in words becomes the problem, and
  // the crop is still filled in below.
  ResolveTrim(trim, FDuration, refusal);
  problem = QString::fromStdString(refusal);
  const auto mode = static_cast<TCropRequest::TMode>(FCropMode->currentIndex());
  crop = TCropRequest{mode, {FSides[0]->value(), FSides[1]->value(), FSides[2]->value(), FSides[3]->value()}};
  // Modes other than manual keep an empty rectangle, so side values left in the spin boxes are not
  // stored.
  if (mode != TCropRequest::crManual) crop->Rect = {};
  return problem.isEmpty();
}

void TFormTrimCrop::StopLoading() {
  // The flag reaches SamplePicturesAt, so a running decode can end early. join() waits for it, and
  // the flag is cleared afterwards so the next load is not stopped at once.
  FLoadStop = 1;
  if (FLoader.joinable()) FLoader.join();
  FLoadStop = 0;
}

void TFormTrimCrop::LoadPictures() {
  TTrimRequest trim;
  std::optional<TCropRequest> crop;
  QString problem;
  const bool readable = Shown(trim, crop, problem);
  FProblem->setText(problem);
  // Only an unreadable time skips the load. A trim refusal still loads the pictures, with the
  // refusal shown.
  if (!readable && problem.startsWith("Write")) return;
  StopLoading();
  // Each load gets a new number. Results that arrive after a newer load has begun are dropped.
  const int turn = ++FLoadTurn;
  // Not given (-1) starts at 0. For example, end 60000 gives a last picture at 59960. With no end
  // and a duration of 120000 the end is 120000. With neither, it is the start.
  const int64_t start = std::max<int64_t>(0, trim.Start);
  // The last picture kept lies just before the end.
  const int64_t end = trim.End > 0 ? std::max<int64_t>(start, trim.End - 40) : FDuration > 0 ? FDuration : start;
  for (QLabel* picture : FPictures) picture->setText("Reading the picture\u2026");
  // The file is captured by value, and the thread touches no widget. StopLoading, run on finish
  // and in the destructor, joins it before the dialog goes.
  FLoader = std::thread([this, turn, file = FFile, start, end] {
    std::string error;
    std::vector<TSampledPicture> sampled = SamplePicturesAt(file, {start * 1000, end * 1000}, error, &FLoadStop);
    QImage images[2];
    // At most two pictures are taken. A missing one stays a null image, which DrawPictures shows
    // as "No picture".
    for (size_t i = 0; i < sampled.size() && i < 2; ++i) {
      const TSampledPicture& p = sampled[i];
      images[i] = QImage(p.Width, p.Height, QImage::Format_Grayscale8);
      // Copied row by row because QImage pads each scan line to a 4-byte boundary, while Luma
      // holds exactly Width bytes per row.
      for (int y = 0; y < p.Height; ++y)
        std::copy_n(p.Luma.data() + size_t(y) * p.Width, p.Width, images[i].scanLine(y));
    }
    // Queued so that the images and labels are only touched on the window's thread.
    QMetaObject::invokeMethod(
        this,
        [this, turn, first = images[0], last = images[1], error = QString::fromStdString(error)] {
          if (turn != FLoadTurn) return;
          FImages[0] = first;
          FImages[1] = last;
          // An error replaces the problem text only when there is one.
          if (!error.isEmpty()) FProblem->setText(error);
          DrawPictures();
        },
        Qt::QueuedConnection);
  });
}

void TFormTrimCrop::DrawPictures() {
  const auto mode = static_cast<TCropRequest::TMode>(FCropMode->currentIndex());
  for (int i = 0; i < 2; ++i) {
    if (FImages[i].isNull()) {
      FPictures[i]->setText("No picture");
      continue;
    }
    // Converted to colour so the red rectangle can be drawn on a grayscale picture.
    QImage shown = FImages[i].convertToFormat(QImage::Format_RGB32);
    if (mode == TCropRequest::crManual) {
      std::string ignored;
      // The sides as FitCrop fits them to this picture's size. Its message is not shown here.
      const TCropRect rect = FitCrop({FSides[0]->value(), FSides[1]->value(), FSides[2]->value(), FSides[3]->value()},
                                     shown.width(), shown.height(), ignored);
      QPainter painter(&shown);
      // The pen widens with the later scaling. A 1920-wide picture gets a pen of 1920/240 = 8
      // pixels, about one pixel once shown.
      painter.setPen(QPen(Qt::red, std::max(1, shown.width() / kPictureWidth)));
      // The -1s are needed because QPainter's outline covers one pixel more than the width and
      // height given. With no sides on 1920×1080, the rectangle ends on pixels 1919 and 1079.
      painter.drawRect(rect.Left, rect.Top, shown.width() - rect.Left - rect.Right - 1,
                       shown.height() - rect.Top - rect.Bottom - 1);
    }
    FPictures[i]->setPixmap(QPixmap::fromImage(shown.scaled(kPictureWidth, kPictureHeight, Qt::KeepAspectRatio)));
  }
}

void TFormTrimCrop::Accepted() {
  TTrimRequest trim;
  std::optional<TCropRequest> crop;
  QString problem;
  // An unreadable or refused request keeps the dialog open, with the reason shown.
  if (!Shown(trim, crop, problem)) {
    FProblem->setText(problem);
    return;
  }
  // FRow is null outside EditRow, so nothing is stored then.
  if (FRow) FRow->setData(rrTrimCrop, Encode(trim, crop));
  accept();
}
