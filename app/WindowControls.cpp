// The main window's controls, made and laid out in named steps.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "BatchRules.h"
#include "Dialogs.h"
#include "FileListView.h"
#include "MainWindow.h"
#include "ProfileSettings.h"

void TForm1::CreateControls() {
  // Made in the order they stand: the keyboard's order follows it.
  auto* central = new QWidget(this);
  setCentralWidget(central);
  QHBoxLayout* buttons = CreateToolButtons();
  CreateFileList();
  CreateListPopup();
  QGridLayout* target = CreateOutputTarget();
  QHBoxLayout* settings = CreateSettingGroups();
  QHBoxLayout* progress = CreateProgressRow();

  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(5);
  layout->addLayout(buttons);
  layout->addWidget(FListView1, 1);
  layout->addLayout(target);
  layout->addLayout(settings);
  layout->addLayout(progress);

  CreateStatusBar();
  FitSettingBoxes();
  SetUpKeyboard();

  FTimerConvertAgain = new QTimer(this);
  FTimerConvertAgain->setObjectName("TimerConvertAgain");
  FTimerConvertAgain->setInterval(100);
  FSaveListTimer = new QTimer(this);
  FSaveListTimer->setSingleShot(true);
  FSaveListTimer->setInterval(0);
  connect(FSaveListTimer, &QTimer::timeout, this, [this] { SaveList(); });

  CreateProfiles();
  ConnectControls();
}

QHBoxLayout* TForm1::CreateToolButtons() {
  FButtonAddFile = MakeButton("ButtonAddFile", "Add Files", "Add Files to Convert", QStyle::SP_DialogOpenButton);
  FButtonRemove = MakeButton("ButtonRemove", "Remove", "Remove A Single File From List", QStyle::SP_TrashIcon);
  FButtonClear = MakeButton("ButtonClear", "Clear All ", "Clear All Files Listed", QStyle::SP_DialogResetButton);
  FButtonStopConvert = MakeButton("ButtonStopConvert", "Stop Convert", "Stop Conversion", QStyle::SP_MediaStop);
  FButtonConvert = MakeButton("ButtonConvert", "Convert Now !", "Start Conversion", QStyle::SP_MediaPlay);
  auto* buttons = new QHBoxLayout;
  for (QToolButton* button : {FButtonAddFile, FButtonRemove, FButtonClear}) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(FButtonConvert);
  buttons->addWidget(FButtonStopConvert);
  return buttons;
}

void TForm1::CreateFileList() {
  FListView1 = new TFileListView(0, lcCount, this);
  FListView1->setObjectName("ListView1");
  FListView1->setHorizontalHeaderLabels(
      {"Video File Name", "Video Size", "FrameRate", "Duration", "Output", "Progress", "Frames"});
  const int widths[lcCount] = {300, 90, 90, 60, 65, 57, 60};
  for (int column = 0; column < lcCount; ++column) {
    FListView1->setColumnWidth(column, widths[column]);
    FListView1->horizontalHeaderItem(column)->setTextAlignment(column == lcFileName ? Qt::AlignLeft | Qt::AlignVCenter
                                                                                    : Qt::AlignCenter);
  }
  FListView1->verticalHeader()->hide();
  FListView1->verticalHeader()->setDefaultSectionSize(20);
  FListView1->setShowGrid(true);
  FListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Shift and Ctrl extend the selection; Delete and "Remove" take every selected row.
  FListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab moves on to the next control; the arrows move within the list.
  FListView1->setTabKeyNavigation(false);
  FListView1->setWordWrap(false);
  // A full path that does not fit keeps its file name in view.
  FListView1->setTextElideMode(Qt::ElideLeft);
  // The columns keep their widths; the list's font is made small enough for
  // a duration to fit its column.
  QFont listFont = FListView1->font();
  while (listFont.pointSizeF() > 6 && QFontMetrics(listFont).horizontalAdvance("00:00:00") > widths[lcDuration] - 10)
    listFont.setPointSizeF(listFont.pointSizeF() - 0.5);
  FListView1->setFont(listFont);
  // The header shows the current row's columns in bold. Its font is made
  // small enough for "Progress", the widest caption for its column, to fit
  // in bold too.
  QHeaderView* header = FListView1->horizontalHeader();
  QFont headerFont = header->font();
  const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  const auto boldWidth = [](QFont font) {
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance("Progress");
  };
  while (headerFont.pointSizeF() > 6 && boldWidth(headerFont) + 2 * headerMargin > widths[lcProgress])
    headerFont.setPointSizeF(headerFont.pointSizeF() - 0.5);
  header->setFont(headerFont);
  FListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  FListOutput.List = FListView1;
  // The current cell stays in the first column, so that Space checks and
  // unchecks the current row wherever the arrows have gone.
  connect(FListView1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid() && current.column() != lcFileName)
      FListView1->selectionModel()->setCurrentIndex(current.siblingAtColumn(lcFileName), QItemSelectionModel::NoUpdate);
  });
}

void TForm1::CreateListPopup() {
  FPopupListView1 = new QMenu(this);
  FPopupListView1->setObjectName("PopupListView1");
  auto addPopupItem = [this](const char* name, const QString& text, std::function<void()> handler) {
    QAction* action = FPopupListView1->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, std::move(handler));
  };
  addPopupItem("CheckAllItems1", "Check All Items", [this] { SetAllChecks(true); });
  addPopupItem("UncheckAllItems1", "Uncheck All Items", [this] { SetAllChecks(false); });
  FPopupListView1->addSeparator();
  addPopupItem("DeleteSelectedItem1", "Remove Selected Item", [this] { DeleteSelectedItem1Click(); });
  // Delete in the list removes the selected row as this item does.
  if (QAction* remove = FPopupListView1->findChild<QAction*>("DeleteSelectedItem1")) {
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FListView1->addAction(remove);
  }
  addPopupItem("ClearAllItems1", "Clear All Items", [this] { ClearAllItems1Click(); });
  // What was made from the row's file.
  FPopupListView1->addSeparator();
  addPopupItem("PlayOutput1", "Play Output", [this] { PlayOutput(FPopupRow); });
  addPopupItem("ShowInFolder1", "Show in Folder", [this] { ShowOutputInFolder(FPopupRow); });
  addPopupItem("CopyOutputPath1", "Copy Output Path", [this] { CopyOutputPath(FPopupRow); });
  FPopupListView1->addSeparator();
  addPopupItem("RowTracks1", "Audio and subtitles\u2026", [this] { RowTracks1Click(); });
  addPopupItem("RowTrimCrop1", "Trim and crop\u2026", [this] { RowTrimCrop1Click(); });
  connect(FListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowListPopup(at); });
  // Shift+F10 opens it as the menu key does, at the current row.
  auto* popupKey = new QAction(FListView1);
  popupKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  popupKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  FListView1->addAction(popupKey);
  connect(popupKey, &QAction::triggered, this, [this] {
    const QModelIndex current = FListView1->currentIndex();
    const QRect row = current.isValid() ? FListView1->visualRect(current) : QRect();
    ShowListPopup(row.isValid() ? row.center() : QPoint(2, 2));
  });
  // Double-click or Enter on a converted row plays its output.
  connect(FListView1, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (!WrittenOutput(index.row()).isEmpty()) PlayOutput(index.row());
  });
}

QGridLayout* TForm1::CreateOutputTarget() {
  auto* label2 = new QLabel("Output Format : ", this);
  label2->setObjectName("Label2");
  FComboOutputFormat = new TDropDownComboBox(this);
  FComboOutputFormat->setObjectName("ComboOutputFormat");
  auto* label1 = new QLabel("Output Folder : ", this);
  label1->setObjectName("Label1");
  FEditOutputFolder = new QLineEdit(this);
  FEditOutputFolder->setObjectName("EditOutputFolder");
  FEditOutputFolder->setReadOnly(true);
  FEditOutputFolder->setEnabled(false);
  FButtonBrowseForFolder = MakeButton("ButtonBrowseForFolder", QString(), "Browse For Folder", QStyle::SP_DirOpenIcon);
  auto* target = new QGridLayout;
  target->addWidget(label2, 0, 0);
  target->addWidget(FComboOutputFormat, 0, 1, 1, 2);
  target->addWidget(label1, 1, 0);
  target->addWidget(FEditOutputFolder, 1, 1);
  target->addWidget(FButtonBrowseForFolder, 1, 2);
  target->setColumnStretch(1, 1);
  return target;
}

QHBoxLayout* TForm1::CreateSettingGroups() {
  // The nine setting boxes of the profile code, under their control names.
  for (int box = 0; box < SettingBoxCount; ++box) {
    FSettingCombos[box] = new QComboBox(this);
    FSettingCombos[box]->setObjectName(QString::fromUtf8(SettingBoxNames[box].data(), SettingBoxNames[box].size()));
    FSettingBoxes[box] = TComboChoiceBox(FSettingCombos[box]);
  }
  FComboLetterBox = new QComboBox(this);
  FComboLetterBox->setObjectName("ComboLetterBox");
  SetHint(FComboLetterBox, "Add a letterbox to keep video aspect ratio");
  FTrackBar1 = new QSlider(Qt::Horizontal, this);
  FTrackBar1->setObjectName("TrackBar1");
  FTrackBar1->setRange(0, VolumeStepCount - 1);
  FTrackBar1->setPageStep(1);
  FTrackBar1->setTickPosition(QSlider::TicksBelow);
  FTrackBar1->setTickInterval(1);
  SetHint(FTrackBar1, "100% is the original video volume");
  FLabelVolume = new QLabel(this);
  FLabelVolume->setObjectName("LabelVolume");
  FLabelVolume->setMinimumWidth(36);

  auto group = [this](const char* name, const QString& title,
                      std::initializer_list<std::pair<QString, QWidget*>> rows) {
    auto* box = new QGroupBox(title, this);
    box->setObjectName(name);
    auto* layout = new QGridLayout(box);
    layout->setVerticalSpacing(4);
    // Tight, so that the boxes can be as wide as their widest entries (the
    // captions end in a blank of their own).
    layout->setHorizontalSpacing(0);
    const QMargins margins = layout->contentsMargins();
    layout->setContentsMargins(0, margins.top(), 0, margins.bottom());
    int row = 0;
    for (const auto& [caption, control] : rows) {
      layout->addWidget(new QLabel(caption, box), row, 0);
      layout->addWidget(control, row++, 1);
    }
    layout->setColumnStretch(1, 1);
    return box;
  };
  auto* volume = new QWidget(this);
  auto* volumeLayout = new QHBoxLayout(volume);
  volumeLayout->setContentsMargins(0, 0, 0, 0);
  volumeLayout->addWidget(FTrackBar1, 1);
  volumeLayout->addWidget(FLabelVolume);
  auto* settings = new QHBoxLayout;
  settings->setSpacing(0);
  QGroupBox* video = group("GroupBox1", " Video Settings ",
                            {{"Video Codec : ", FSettingCombos[sbVideoCodec]},
                             {"Video Size : ", FSettingCombos[sbVideoSize]},
                             {"Video Bitrate : ", FSettingCombos[sbVideoBitrate]},
                             {"Video Framerate : ", FSettingCombos[sbVideoFramerate]}});
  // The constant quality in place of the bit rate, under the boxes, across
  // the captions' column too, so that it widens no box.
  static_cast<QGridLayout*>(video->layout())->addWidget(CreateQualityControls(), 4, 0, 1, 2);
  settings->addWidget(video);
  settings->addWidget(group("GroupBox2", " Audio Settings ",
                            {{"Audio Codec : ", FSettingCombos[sbAudioCodec]},
                             {"Audio Bitrate :", FSettingCombos[sbAudioBitrate]},
                             {"Audio Channels :", FSettingCombos[sbAudioChannels]},
                             {"Sampling Rate : ", FSettingCombos[sbSamplingRate]}}));
  settings->addWidget(group(
      "GroupBox3", " General Settings ",
      {{"Video Zoom : ", FComboLetterBox}, {"Aspect Ratio : ", FSettingCombos[sbAspectRatio]}, {"Volume : ", volume}}));
  return settings;
}

QHBoxLayout* TForm1::CreateProgressRow() {
  FProgressBar1 = new QProgressBar(this);
  FProgressBar1->setObjectName("ProgressBar1");
  FProgressBar1->setRange(0, 100);
  FProgressBar1->setValue(0);
  FButtonStopSmall = MakeButton("ButtonStopSmall", "Stop", QString(), QStyle::SP_MediaStop);
  // Beside the stop buttons; Ctrl+P from anywhere in the window, also while
  // the menus are off.
  FButtonPause = MakeButton("ButtonPause", "Pause", "Hold the conversions (Ctrl+P)", QStyle::SP_MediaPause);
  FButtonPause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  FButtonPause->setEnabled(false);
  auto* progress = new QHBoxLayout;
  progress->addWidget(FProgressBar1, 1);
  progress->addWidget(FButtonPause);
  progress->addWidget(FButtonStopSmall);
  return progress;
}

void TForm1::CreateStatusBar() {
  auto* statusBar1 = new QStatusBar(this);
  statusBar1->setObjectName("StatusBar1");
  statusBar1->setSizeGripEnabled(false);
  const int panelWidths[3] = {150, 300, 50};
  for (int panel = 0; panel < 3; ++panel) {
    FStatusPanels[panel] = new QLabel(statusBar1);
    FStatusPanels[panel]->setObjectName(QString("StatusBar1Panel%1").arg(panel));
    FStatusPanels[panel]->setFixedWidth(panelWidths[panel]);
    statusBar1->addWidget(FStatusPanels[panel]);
  }
  FStatusPanels[0]->setText("Ready");
  // The rest of the bar: a file's times while it converts, the counts after
  // a batch.
  FStatusBatch = new QLabel(statusBar1);
  FStatusBatch->setObjectName("StatusBar1Batch");
  statusBar1->addWidget(FStatusBatch, 1);
  // The whole batch while it runs: how far, and the time it still takes.
  FStatusWhole = new QLabel(statusBar1);
  FStatusWhole->setObjectName("StatusBar1Whole");
  statusBar1->addWidget(FStatusWhole, 1);
  FStatusWhole->hide();
  setStatusBar(statusBar1);
}

void TForm1::CreateProfiles() {
  FOutputFormatBox = TComboChoiceBox(FComboOutputFormat);
  FProfiles =
      std::make_unique<TOutputProfiles>(FOutputFormatBox, SettingBoxes(), FListOutput, [this]() -> std::optional<int> {
        if (!FForm4) return std::nullopt;
        return FForm4->SpinEdit1()->value();
      });
  FComboOutputFormat->OnDropDown = [this] { FProfiles->ComboOutputFormatDropDown(); };
  // A choice of the user (mouse or keys), not a selection made by the program.
  connect(FComboOutputFormat, &QComboBox::activated, this, [this] { FProfiles->ComboOutputFormatChange(); });
}

void TForm1::ConnectControls() {
  connect(FButtonAddFile, &QToolButton::clicked, this, [this] { ButtonAddFileClick(); });
  connect(FButtonRemove, &QToolButton::clicked, this, [this] { DeleteSelectedItem1Click(); });
  connect(FButtonClear, &QToolButton::clicked, this, [this] { ClearAllItems1Click(); });
  connect(FButtonConvert, &QToolButton::clicked, this, [this] { ButtonConvertClick(); });
  connect(FButtonStopConvert, &QToolButton::clicked, this, [this] { ButtonStopConvertClick(); });
  connect(FButtonStopSmall, &QToolButton::clicked, FButtonStopConvert, &QToolButton::click);
  connect(FButtonPause, &QToolButton::clicked, this, [this] { ButtonPauseClick(); });
  connect(FButtonBrowseForFolder, &QToolButton::clicked, this, [this] { ButtonBrowseForFolderClick(); });
  connect(FTrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(FTimerConvertAgain, &QTimer::timeout, this, [this] { TimerConvertAgainTimer(); });
}
