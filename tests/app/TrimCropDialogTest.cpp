// The "Trim and crop…" dialog of a row: its times, the picture shown at
// each, the crop fields with their rectangle drawn, and OK or Cancel
// keeping the row's choice or leaving it as it was.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidgetItem>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

#include "AppHarness.h"
#include "SyntheticClip.h"
#include "TrimCropDialog.h"

namespace {

// Two seconds, dark (luma 40) for the first second and light (200) after.
const std::string& DarkThenLight() {
  static const std::string clip = [] {
    fixtures::TSyntheticClip spec;
    spec.FileName = "dark-then-light.mkv";
    spec.Width = 160;
    spec.Height = 96;
    spec.Frames = 50;
    spec.Draw = [](AVFrame& picture, int64_t frame) { fixtures::FillPicture(picture, frame < 25 ? 40 : 200); };
    spec.AudioCodec.clear();
    return fixtures::MakeSyntheticClip(TAppClips::Get().Folder().Path(), spec);
  }();
  return clip;
}

// The shown picture's grey at its centre, and whether any pixel is drawn red.
struct TShown {
  bool Shown = false;
  int CentreGrey = -1;
  bool Red = false;
};

TShown ShownPicture(const QLabel& label) {
  TShown shown;
  const QPixmap pixmap = label.pixmap();
  if (pixmap.isNull()) return shown;
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
  shown.Shown = true;
  shown.CentreGrey = qGray(image.pixel(image.width() / 2, image.height() / 2));
  for (int y = 0; y < image.height() && !shown.Red; ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60) {
        shown.Red = true;
        break;
      }
    }
  return shown;
}

class TrimCropDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { row.setText(QString::fromStdString(DarkThenLight())); }

  template <class T>
  T* In(const char* name) {
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QPushButton* Button(QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>()->button(which);
  }
  // A time typed into a field, as a user leaves it.
  void Type(const char* field, const QString& text) {
    QLineEdit* edit = In<QLineEdit>(field);
    edit->setText(text);
    emit edit->editingFinished();
  }
  // Waits until both pictures show what Wanted accepts.
  bool PicturesShow(const std::function<bool(const TShown& start, const TShown& end)>& wanted) {
    return TAppHarness::WaitFor(
        [&] { return wanted(ShownPicture(*In<QLabel>("PictureStart")), ShownPicture(*In<QLabel>("PictureEnd"))); });
  }
  // Opens the dialog on the row and runs Steps while it is up.
  void Edit(const std::function<void()>& steps) {
    bool ran = false;
    QTimer::singleShot(0, &dialog, [&] {
      steps();
      ran = true;
      if (dialog.isVisible()) Button(QDialogButtonBox::Cancel)->click();
    });
    dialog.EditRow(row, 2000);
    EXPECT_TRUE(ran);
  }

  TAppHarness app;
  TFormTrimCrop dialog{nullptr};
  QTableWidgetItem row;
};

// The pictures follow the times typed: dark at 0.5 s, light just before
// 1.8 s; a rectangle is drawn only with pixels taken off; OK keeps times
// and crop on the row.
TEST_F(TrimCropDialogTest, ShowsThePictureAtEachTimeDrawsTheCropAndOkKeepsIt) {
  ASSERT_NE(app.Start(false), nullptr);
  Edit([&] {
    EXPECT_EQ(In<QLineEdit>("EditStart")->text(), "");
    EXPECT_EQ(In<QComboBox>("ComboCrop")->currentIndex(), 0);
    for (const char* side : {"SpinCropTop", "SpinCropBottom", "SpinCropLeft", "SpinCropRight"})
      EXPECT_FALSE(In<QSpinBox>(side)->isEnabled()) << side;
    // The whole file: the first picture dark, the last light.
    EXPECT_TRUE(PicturesShow([](const TShown& start, const TShown& end) {
      return start.Shown && end.Shown && start.CentreGrey < 80 && end.CentreGrey > 160;
    }));
    Type("EditStart", "1.2");
    EXPECT_TRUE(PicturesShow([](const TShown& start, const TShown&) { return start.CentreGrey > 160; }));
    Type("EditStart", "0.5");
    Type("EditEnd", "0:01.800");
    EXPECT_TRUE(PicturesShow([](const TShown& start, const TShown& end) {
      return start.CentreGrey < 80 && end.CentreGrey > 160 && !start.Red && !end.Red;
    }));
    In<QComboBox>("ComboCrop")->setCurrentIndex(TCropRequest::crManual);
    EXPECT_TRUE(In<QSpinBox>("SpinCropTop")->isEnabled());
    In<QSpinBox>("SpinCropTop")->setValue(12);
    In<QSpinBox>("SpinCropBottom")->setValue(12);
    In<QSpinBox>("SpinCropLeft")->setValue(20);
    In<QSpinBox>("SpinCropRight")->setValue(20);
    const TShown framed = ShownPicture(*In<QLabel>("PictureStart"));
    EXPECT_TRUE(framed.Red) << "no rectangle drawn";
    EXPECT_LT(framed.CentreGrey, 80) << "the rectangle covers the picture";
    Button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(dialog.isVisible());
  });
  const TTrimRequest trim = TFormTrimCrop::TrimOfRow(row);
  EXPECT_EQ(trim.Start, 500);
  EXPECT_EQ(trim.End, 1800);
  const auto crop = TFormTrimCrop::CropOfRow(row);
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->Mode, TCropRequest::crManual);
  EXPECT_EQ(crop->Rect.Top, 12);
  EXPECT_EQ(crop->Rect.Bottom, 12);
  EXPECT_EQ(crop->Rect.Left, 20);
  EXPECT_EQ(crop->Rect.Right, 20);

  // Opened again, the dialog shows what the row keeps.
  Edit([&] {
    EXPECT_EQ(In<QLineEdit>("EditStart")->text().toStdString(), ClockTimeText(500));
    EXPECT_EQ(In<QLineEdit>("EditEnd")->text().toStdString(), ClockTimeText(1800));
    EXPECT_EQ(In<QComboBox>("ComboCrop")->currentIndex(), TCropRequest::crManual);
    EXPECT_EQ(In<QSpinBox>("SpinCropLeft")->value(), 20);
  });
}

// Cancel leaves the row as it was; a time that cannot be read, or a start
// past the end, is said in words and OK keeps the dialog open.
TEST_F(TrimCropDialogTest, CancelKeepsNothingAndUnreadableTimesAreRefused) {
  ASSERT_NE(app.Start(false), nullptr);
  Edit([&] {
    Type("EditStart", "1");
    In<QComboBox>("ComboCrop")->setCurrentIndex(TCropRequest::crAuto);
    Button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(row.data(rrTrimCrop).isValid()) << row.data(rrTrimCrop).toString().toStdString();
  EXPECT_EQ(TFormTrimCrop::TrimOfRow(row).Start, -1);
  EXPECT_FALSE(TFormTrimCrop::CropOfRow(row).has_value());

  Edit([&] {
    Type("EditStart", "one minute");
    Button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(In<QLabel>("LabelProblem")->text().startsWith("Write a time as seconds"))
        << In<QLabel>("LabelProblem")->text().toStdString();
    Type("EditStart", "5");
    Button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog.isVisible()) << "a start past the end of a 2 s file";
    EXPECT_FALSE(In<QLabel>("LabelProblem")->text().isEmpty());
  });
  EXPECT_FALSE(row.data(rrTrimCrop).isValid());
}

}  // namespace
