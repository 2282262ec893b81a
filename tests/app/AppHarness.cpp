// The test harness that drives the real main window.
#include "AppHarness.h"

#include <time.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <thread>

#include "BatchList.h"

// Points the user-scope native settings and XDG_STATE_HOME at this harness's own temporary
// folders, so every window Start makes reads and writes its settings and batch logs there rather
// than in the user's home.
TAppHarness::TAppHarness() : ProgramFolder(KESTROVA_APP_DIR) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(FSettingsFolder.Path()));
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(FStateFolder.Path()));
}

// The window is destroyed explicitly and first, while the settings and state folders it may still
// write to on its way out exist.
TAppHarness::~TAppHarness() { FForm.reset(); }

std::string TAppHarness::SettingsFile() const { return FSettingsFolder.File("Tessaly/Kestrova.conf"); }

TForm1* TAppHarness::Start(bool show) {
  // Any earlier window is destroyed before the batch list file is removed below.
  FForm.reset();
  // Each window starts with an empty list unless the test keeps the last one.
  if (!KeepList) std::filesystem::remove(BatchListPath());
  TPlatformServices services;
  // Each box is recorded; a box offering Yes is passed to AnswerQuestion, and with none set the
  // test fails and the answer is No; any other box is answered Ok.
  services.MessageBox = [this](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text,
                               QMessageBox::StandardButtons buttons) {
    Messages.push_back({caption, text, icon, buttons});
    if (buttons.testFlag(QMessageBox::Yes)) {
      if (!AnswerQuestion) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return QMessageBox::No;
      }
      return AnswerQuestion(Messages.back());
    }
    return QMessageBox::Ok;
  };
  // Records what the dialog was given, runs WhileOpenDialogShows as if during the dialog, then
  // returns FilesToOpen as the user's choice.
  services.OpenFiles = [this](QWidget*, const QStringList& nameFilters, const QString& selectedFilter,
                              const QString& startFolder) {
    ++OpenDialogShown;
    OpenDialogFolder = startFolder;
    OfferedNameFilters = nameFilters;
    SelectedNameFilter = selectedFilter;
    if (WhileOpenDialogShows) WhileOpenDialogShows();
    return FilesToOpen;
  };
  services.BrowseForFolder = [this](QWidget*, const QString& headline, const QString& startFolder) {
    ++FolderPickerShown;
    FolderPickerHeadline = headline;
    FolderPickerStart = startFolder;
    return FolderToChoose;
  };
  services.OpenUrl = [this](const QUrl& url) {
    OpenedUrls.push_back(url);
    return DesktopOpensUrls;
  };
  // Quitting is only recorded, so the test process goes on and can check QuitCalls and QuitStatus.
  services.Quit = [this](int status) {
    ++QuitCalls;
    QuitStatus = status;
  };
  services.ProgramFolder = ProgramFolder;
  // Create gives null when start-up ended; then nothing is shown and Start returns null.
  FForm = TForm1::Create(std::move(services));
  if (FForm && show) {
    FForm->show();
    // Runs the events the first show queued before the test goes on.
    QCoreApplication::processEvents();
  }
  return FForm.get();
}

bool TAppHarness::Close() {
  // Needs a started window; the events run afterwards let what the close queued take effect.
  const bool closed = FForm->close();
  QCoreApplication::processEvents();
  return closed;
}

QString TAppHarness::Cell(int row, TListColumn column) {
  const QTableWidgetItem* item = List()->item(row, column);
  // A missing item reads "<no cell>", so a comparison fails showing that text instead of
  // dereferencing null.
  return item ? item->text() : QString("<no cell>");
}

bool TAppHarness::Checked(int row) { return List()->item(row, lcFileName)->checkState() == Qt::Checked; }

void TAppHarness::SetChecked(int row, bool checked) {
  List()->item(row, lcFileName)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TAppHarness::Trigger(const char* actionName) {
  QAction* action = FForm->findChild<QAction*>(actionName);
  // The assertion returns only from Trigger, not from the calling test, which goes on after the
  // failure.
  ASSERT_NE(action, nullptr) << actionName;
  action->trigger();
}

void TAppHarness::Choose(const char* comboName, int position) {
  auto* combo = Find<QComboBox>(comboName);
  combo->setCurrentIndex(position);
  // setCurrentIndex does not emit activated, which comes only from user input; emitting it runs
  // the window's handler for a user's pick.
  emit combo->activated(position);
}

void TAppHarness::AddFiles(const QStringList& files) {
  AddFilesNoWait(files);
  WaitForDetails();
}

void TAppHarness::AddFilesNoWait(const QStringList& files) {
  FilesToOpen = files;
  Click("ButtonAddFile");
}

void TAppHarness::WaitForDetails() {
  EXPECT_TRUE(WaitFor([this] { return FForm->FilesBeingRead() == 0; })) << FForm->FilesBeingRead() << " files unread";
}

bool TAppHarness::Drop(const QStringList& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(FForm.get(), &enter);
  // The drop is sent either way: the window must also refuse a drop it did
  // not take the drag for.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(FForm.get(), &drop);
  WaitForDetails();
  // Reports whether the window took the drag, not whether the drop added rows.
  return enter.isAccepted();
}

bool TAppHarness::HasMessage(const QString& text) const { return CountMessages(text) > 0; }

int TAppHarness::CountMessages(const QString& text) const {
  int count = 0;
  for (const TShownMessage& message : Messages) count += message.Text == text;
  return count;
}

// Polls: the condition is checked before the deadline, so one already true returns true at once;
// each round runs events for up to 5 ms, then sleeps 2 ms.
bool TAppHarness::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TAppHarness::Pump(std::chrono::milliseconds time) {
  // A condition that never holds makes WaitFor run events for the whole time.
  WaitFor([] { return false; }, time);
}

int TAppHarness::Completions() const {
  int count = 0;
  // Counts by the first line with its line break, so a text that only begins with the headline and
  // has no second line is not counted.
  for (const TShownMessage& message : Messages) count += message.Text.startsWith("All Conversions Completed\n");
  return count;
}

QString TAppHarness::CompletionCounts() const {
  // Searches newest first and returns everything after the first line; an empty string when no
  // completion was shown.
  for (auto message = Messages.rbegin(); message != Messages.rend(); ++message)
    if (message->Text.startsWith("All Conversions Completed\n")) return message->Text.section('\n', 1);
  return QString();
}

TAppClips& TAppClips::Get() {
  // One instance for the whole test program, so each clip is made at most once.
  static TAppClips clips;
  return clips;
}

const std::string& TAppClips::Made(std::string& path, const fixtures::TClipSpec& spec) {
  // The clip is made only while its path is empty; the stored path is returned on every later
  // call.
  if (path.empty()) path = fixtures::MakeClip(FFolder.Path(), spec);
  return path;
}

const std::string& TAppClips::Clip() {
  fixtures::TClipSpec clip;
  clip.FileName = "clip.avi";
  return Made(FClip, clip);
}

const std::string& TAppClips::Ntsc() {
  fixtures::TClipSpec ntsc;
  ntsc.FileName = "ntsc.mp4";
  ntsc.FrameRateNum = 30000;
  ntsc.FrameRateDen = 1001;
  ntsc.DurationSeconds = 1;
  ntsc.AudioCodec = "aac";
  return Made(FNtsc, ntsc);
}

const std::string& TAppClips::Song() {
  fixtures::TClipSpec song;
  song.FileName = "song.mp3";
  song.VideoCodec.clear();
  song.AudioCodec = "libmp3lame";
  return Made(FSong, song);
}

const std::string& TAppClips::Minute() {
  fixtures::TClipSpec minute;
  minute.FileName = "minute.mp4";
  minute.Width = 64;
  minute.Height = 48;
  minute.FrameRateNum = 10;
  minute.DurationSeconds = 59.9;
  minute.AudioCodec.clear();
  minute.VideoBitRate = 20000;
  minute.GopSize = 100;
  return Made(FMinute, minute);
}

const std::string& TAppClips::NotMedia() {
  if (FNotMedia.empty()) FNotMedia = fixtures::MakeTextFile(FFolder.Path(), "notmedia.avi");
  return FNotMedia;
}

const std::string& TAppClips::Long() {
  fixtures::TClipSpec longer;
  longer.FileName = "long.avi";
  longer.DurationSeconds = 6;
  return Made(FLong, longer);
}

const std::string& TAppClips::Short() {
  fixtures::TClipSpec clip;
  clip.FileName = "short.avi";
  clip.Width = 176;
  clip.Height = 144;
  clip.DurationSeconds = 1;
  return Made(FShort, clip);
}

const std::string& TAppClips::Mjpeg() {
  fixtures::TClipSpec raw;
  raw.FileName = "raw.mjpeg";
  raw.VideoCodec = "mjpeg";
  raw.AudioCodec.clear();
  raw.DurationSeconds = 1;
  return Made(FMjpeg, raw);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Seconds plus nanoseconds as one value, e.g. tv_sec 1 and tv_nsec 500000000 give 1.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
