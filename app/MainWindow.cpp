// The main window's start-up, controls, menus and shut-down.
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "BatchRules.h"
#include "Dialogs.h"
#include "FileListView.h"
#include "KestrovaIcon.h"
#include "TrimCropDialog.h"
#include "LogView.h"
#include "MenuKeys.h"
#include "ProfileSettings.h"
#include "SettingsStore.h"
#include "TracksDialog.h"
#include "WindowStyle.h"
#include "WindowTexts.h"

namespace {

constexpr int ClientWidth = 767;
constexpr int ClientHeight = 515;
constexpr int HintMilliseconds = 30000;

// The maker's addresses; the settings store may name others.
const char* const DefaultWebsite = "https://tessaly.example/kestrova/";
const char* const DefaultSupport = "mailto:support@tessaly.example?subject=Kestrova";

QString StoredAddress(const char* name, const char* fallback) {
  const QSettings store = OpenSettingsStore();
  const QString value = store.value(name).toString();
  return value.isEmpty() ? QString(fallback) : value;
}

}  // namespace

// ---- Small helpers ---------------------------------------------------------------

int TListOutputColumn::RowCount() const { return List->rowCount(); }

void TListOutputColumn::SetOutputText(int row, std::string_view fileType) {
  if (QTableWidgetItem* item = List->item(row, lcOutput))
    item->setText(QString::fromUtf8(fileType.data(), static_cast<qsizetype>(fileType.size())));
}

void TBMDThread::Start() {
  if (FRunning || !OnStart) return;
  FRunning = true;
  try {
    OnStart();
  } catch (...) {
    // the start routine's own errors are its business; the flag must come back
  }
  FRunning = false;
}

void TEventGate::Post(QObject* receiver, std::function<void()> call) {
  TLock lock(FLock);
  if (FOpen) QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

void TEventGate::Close() {
  TLock lock(FLock);
  FOpen = false;
}

// ---- Start-up ----------------------------------------------------------------------

std::unique_ptr<TForm1> TForm1::Create(TPlatformServices services) {
  UseWindowStyle();
  std::unique_ptr<TForm1> form(new TForm1(std::move(services)));
  if (!form->FormCreate()) return nullptr;
  form->CreateDialogs();
  return form;
}

TForm1::TForm1(TPlatformServices services)
    : FServices(std::move(services)), FVOZEV(std::make_unique<TConverterComponent>()) {
  setObjectName("Form1");
  FProber = std::make_unique<TFileProber>([this](TFileProber::TResult result) {
    FEventGate.Post(this, [this, result = std::move(result)] { FileProbed(result); });
  });
}

TForm1::~TForm1() {
  // No event reaches the window once its destruction has begun; the prober
  // and the component stop (the component waits for its workers) before the
  // widgets go.
  FEventGate.Close();
  FProber.reset();
  // A row's set-up uses the component: its open is stopped and it ends first.
  if (FSettingUp) FVOZEV->StopAll();
  FRowSetUp.Wait();
  FVOZEV.reset();
}

QString TForm1::HelpFile() const { return QDir(FServices.ProgramFolder).filePath("help.html"); }

bool TForm1::FormCreate() {
  ApplyModernFont(*this);
  CreateControls();
  CreateMenus();
  const QString libraries = QDir(FServices.ProgramFolder).filePath("Common Files");
  if (!FVOZEV->LoadLibraries(libraries.toStdString(), true)) {
    std::fprintf(stderr, "%s\n", FVOZEV->LastError().c_str());
    Message("Some files are missing. Please re-install this software");
    return false;
  }
  setWindowTitle("Kestrova");
  setWindowIcon(KestrovaIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
  setAcceptDrops(true);

  FTrackBar1->setValue(DefaultVolumePosition);
  TrackBar1Change();

  FProfiles->FillOutputFormatList();
  FComboOutputFormat->setMaxVisibleItems(DefaultDropDownCount);
  // The channel and aspect boxes hold fixed entries; the first is selected.
  ResetFixedSettingLists(SettingBoxes());
  FComboLetterBox->clear();
  FComboLetterBox->addItems({"None", "LetterBox"});
  FComboLetterBox->setCurrentIndex(0);
  FTimerConvertAgain->stop();
  ConnectComponentEvents();
#ifndef QT_NO_SESSIONMANAGER
  // A desktop session that ends asks first: the settings are kept then too.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { SaveSettings(); });
#endif
  return true;
}

void TForm1::CreateDialogs() {
  FFormAbout = new TFormAbout(this, QUrl(StoredAddress("Website", DefaultWebsite)),
                              QUrl(StoredAddress("Support", DefaultSupport)),
                              [this](const QUrl& address) { return OpenAddress(address); });
  FForm4 = new TForm4(this);
  FFormLog = new TFormLog(this);
  FFormTracks = new TFormTracks(this);
  FFormCountdown = new TFormCountdown(this);
  FFormTrimCrop = new TFormTrimCrop(this);
  FForm4->OnSpinEdit1Change = [this](int rows) { FComboOutputFormat->setMaxVisibleItems(rows); };
  // The options dialog restores the settings as it is created.
  LoadSettings();
  LoadResultSettings();
  // The list of the last run comes back, and is kept from now on.
  RestoreList();
  connect(FListView1->model(), &QAbstractItemModel::rowsInserted, this, [this] { ListChanged(); });
  connect(FListView1->model(), &QAbstractItemModel::rowsRemoved, this, [this] { ListChanged(); });
  connect(FListView1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Checks, a file's own tracks and outputs; the percentages are not kept.
    if (item->column() == lcFileName) ListChanged();
  });
}

QToolButton* TForm1::MakeButton(const char* name, const QString& caption, const QString& hint, int standardIcon) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setText(caption);
  button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardIcon)));
  button->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  if (!hint.isEmpty()) SetHint(button, hint);
  return button;
}

TSettingBoxes TForm1::SettingBoxes() {
  std::array<IChoiceBox*, SettingBoxCount> boxes{};
  for (int box = 0; box < SettingBoxCount; ++box) boxes[box] = &FSettingBoxes[box];
  return TSettingBoxes(boxes);
}

void TForm1::SetHint(QWidget* widget, const QString& hint) {
  widget->setToolTip(hint);
  widget->setToolTipDuration(HintMilliseconds);
}

void TForm1::FitSettingBoxes() {
  for (int box = 0; box < SettingBoxCount; ++box) {
    QComboBox* combo = FSettingCombos[box];
    const QFontMetrics metrics = combo->fontMetrics();
    int widest = 0;
    auto measure = [&](const TChoices& entries) {
      for (std::string_view entry : entries)
        widest = std::max(
            widest, metrics.horizontalAdvance(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()))));
    };
    measure(FixedEntries(static_cast<TSettingBox>(box)));
    for (const TProfileSettings& profile : ProfileSettingsTable())
      if (profile.Boxes[box].Action == baFill) measure(profile.Boxes[box].Entries);
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    const QSize content(widest, metrics.height());
    combo->setMinimumWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width());
    // The width no longer depends on the profile that happens to be shown first.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(0);
  }
}

void TForm1::SetUpKeyboard() {
  // Top to bottom, left to right, as the controls stand.
  const std::initializer_list<QWidget*> order = {FButtonAddFile,
                                                 FButtonRemove,
                                                 FButtonClear,
                                                 FButtonConvert,
                                                 FButtonStopConvert,
                                                 FListView1,
                                                 FComboOutputFormat,
                                                 FButtonBrowseForFolder,
                                                 FSettingCombos[sbVideoCodec],
                                                 FSettingCombos[sbVideoSize],
                                                 FSettingCombos[sbVideoBitrate],
                                                 FSettingCombos[sbVideoFramerate],
                                                 FCheckQuality,
                                                 FSpinQuality,
                                                 FSettingCombos[sbAudioCodec],
                                                 FSettingCombos[sbAudioBitrate],
                                                 FSettingCombos[sbAudioChannels],
                                                 FSettingCombos[sbSamplingRate],
                                                 FComboLetterBox,
                                                 FSettingCombos[sbAspectRatio],
                                                 FTrackBar1,
                                                 FButtonPause,
                                                 FButtonStopSmall};
  QWidget* previous = nullptr;
  for (QWidget* widget : order) {
    // The flat buttons take the focus from the keyboard too.
    if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::TabFocus);
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  }
}

void TForm1::CreateMenus() {
  struct TItem {
    const char* Name;  // null: a separator
    const char* Text;
    std::function<void()> Handler;
    QKeySequence Shortcut = {};
  };
  auto addMenu = [this](int index, const char* name, const char* title, std::initializer_list<TItem> items) {
    QMenu* menu = menuBar()->addMenu(title);
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    for (const TItem& item : items) {
      if (!item.Name) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(item.Text);
      action->setObjectName(item.Name);
      action->setShortcut(item.Shortcut);
      connect(action, &QAction::triggered, this, item.Handler);
    }
    FMainMenus[index] = menu;
  };
  addMenu(0, "File1", "File",
          // The buttons refuse the clicks of these keys while a batch runs.
          {{"AddFiles1", "Add Files", [this] { FButtonAddFile->click(); }, QKeySequence::Open},
           {nullptr, nullptr, {}},
           {"Convert1", "Convert", [this] { FButtonConvert->click(); }, QKeySequence(Qt::CTRL | Qt::Key_R)},
           {"ShowLog1", "Show Log\u2026", [this] { ShowLog1Click(); }, QKeySequence(Qt::CTRL | Qt::Key_L)},
           {"OpenOutputFolder1", "Open Output Folder", [this] { OpenOutputFolder1Click(); }},
           {nullptr, nullptr, {}},
           {"Exit1", "Exit", [this] { Exit1Click(); }},
           {nullptr, nullptr, {}},
           {"AddFolder1", "Add Folder\u2026", [this] { AddFolder1Click(); }}});
  addMenu(1, "Options1", "Options",
          {{"SetGeneralOptions1", "Set Additional Options",
            [this] {
              FForm4->show();
              FForm4->raise();
            }},
           {"AudioSubtitles1", "Audio and subtitles\u2026", [this] { FFormTracks->EditPreferences(); }}});
  addMenu(2, "Help1", "Help",
          {{"OpenHelpFile1", "Open Help File", [this] { OpenHelpFile1Click(); }, QKeySequence::HelpContents},
           {nullptr, nullptr, {}},
           {"VisitOurWebsite1", "Visit Tessaly Website", [this] { VisitOurWebsite1Click(); }},
           {nullptr, nullptr, {}},
           {"About1", "About", [this] { FFormAbout->exec(); }}});
  AddMenuKeys(menuBar(), {FPopupListView1});
}

QMessageBox::StandardButton TForm1::Message(const QString& text, const QString& caption, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons) {
  return FServices.MessageBox(this, icon, caption, text, buttons);
}

void TForm1::SetControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           FButtonAddFile, FButtonClear, FButtonRemove, FButtonConvert, FComboOutputFormat, FSettingCombos[sbVideoSize],
           FSettingCombos[sbVideoBitrate], FSettingCombos[sbVideoFramerate], FSettingCombos[sbAudioBitrate],
           FSettingCombos[sbAudioChannels], FSettingCombos[sbVideoCodec], FSettingCombos[sbSamplingRate],
           FSettingCombos[sbAudioCodec], FTrackBar1, FSettingCombos[sbAspectRatio], FComboLetterBox})
    control->setEnabled(enabled);
  FPopupEnabled = enabled;
  // A batch can be paused while it runs.
  FButtonPause->setEnabled(!enabled);
  for (QMenu* menu : FMainMenus) menu->menuAction()->setEnabled(enabled);
}

void TForm1::ButtonBrowseForFolderClick() {
  if (FConverting) return;
  const QString folder =
      FServices.BrowseForFolder(this, "Choose the required output directory below :", FEditOutputFolder->text());
  if (!folder.isEmpty()) FEditOutputFolder->setText(QDir::toNativeSeparators(folder));
}

void TForm1::ShowLog1Click() {
  FFormLog->SetEntries(FLogEntries);
  FFormLog->show();
  FFormLog->raise();
}

void TForm1::VisitOurWebsite1Click() { OpenAddress(QUrl(StoredAddress("Website", DefaultWebsite))); }

// ---- Show and close ----------------------------------------------------------------

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FShown) return;
  FShown = true;
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  // The restored (or first) entry fills the setting boxes.
  FProfiles->ComboOutputFormatChange();
}

bool TForm1::BatchRunning() const { return FConverting || FTimerConvertAgain->isActive(); }

bool TForm1::FormCloseQuery() {
  // Between two rows no task runs, but the batch does: the timer starts the
  // next row, so the question comes then as well.
  if (BatchRunning() && !ConfirmStop("Stop all conversions and quit?")) return false;
  if (StopBatchToClose()) return false;
  LetGo();
  return true;
}

bool TForm1::StopBatchToClose() {
  if (!BatchRunning()) return false;
  // The output being written is finalised and kept, and its row says so,
  // before the window goes.
  // A row still being set up has no task whose end could close the window.
  FCloseWhenStopped = FConverting && !FSettingUp;
  StopBatch(true);
  return FCloseWhenStopped;
}

void TForm1::LetGo() {
  FEventGate.Close();
  FVOZEV->StopAll();
  FProber->ForgetAll();
}

void TForm1::FormClose() {
  FForm4->hide();
  FFormAbout->hide();
  FFormLog->hide();
  SaveSettings();
  SaveList();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  if (FQuitStatus) FServices.Quit(*FQuitStatus);
}

void TForm1::Exit1Click() {
  FQuitStatus = 0;
  // "No" to the question keeps the window; a close that waits for the
  // running task quits when it comes.
  if (!close() && !FCloseWhenStopped) FQuitStatus.reset();
}

void TForm1::WatchStopSignals() {
  FStopSignals = std::make_unique<TStopSignals>([this](int signal) { QuitOnSignal(signal); });
}

void TForm1::QuitOnSignal(int signal) {
  FQuitStatus = 128 + signal;
  // As the command line does: no question, the outputs finalised.
  if (FConverting) FAborted = true;
  if (!StopBatchToClose()) FinishQuit();
}

void TForm1::FinishQuit() {
  // Not through a close event: one may be under way (its question open).
  FCloseWhenStopped = false;
  LetGo();
  FormClose();
  hide();
  FServices.Quit(FQuitStatus.value_or(0));
}

// ---- Files dropped onto the window ---------------------------------------------------

namespace {

// The files dropped, and the media files inside the folders dropped.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir())
      files << MediaFilesInFolder(path);
    else
      files << path;
  }
  return files;
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!BatchRunning() && !FAddingFiles && !DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  AddFiles(files);
}
