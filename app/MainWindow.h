// The main window: the file list, the output format and its settings, the
// output folder, the batch controller with its progress display, the menus
// and the status bar. It owns the conversion component and the two dialogs.
//
// Everything here runs on the user-interface thread. The component raises its
// events on worker threads; they are carried over as queued calls, in the
// order they were raised, and only then touch a control or a flag.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "BatchList.h"
#include "BatchLog.h"
#include "BatchTexts.h"
#include "ChoiceBox.h"
#include "ComboChoiceBox.h"
#include "ConverterComponent.h"
#include "FileProber.h"
#include "LogView.h"
#include "OutputProfiles.h"
#include "PlatformServices.h"
#include "RowSetUp.h"
#include "StopSignals.h"
#include "TaskOptions.h"
#include "TaskSetup.h"
#include "Mutex.h"

class QAction;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTimer;
class QToolButton;
class TForm1;
class TForm4;
class TFormAbout;
class TFormCountdown;
class TFormLog;
class TFormTracks;
class TFormTrimCrop;
struct TTaskSelections;

// Columns of the file list.
enum TListColumn { lcFileName, lcVideoSize, lcFrameRate, lcDuration, lcOutput, lcProgress, lcFrames, lcCount };

// What a row keeps besides its texts.
enum TRowRole {
  rrReason = Qt::UserRole,  // "Progress" cell: why it failed, in the system's words
  rrLogLines,               // "Progress" cell: the last lines its task logged
  rrWritten,                // file-name cell: the output its last conversion kept
  rrTrackChoice,            // file-name cell: the file's own audio and subtitle choice
  rrStopped,                // file-name cell: the stopped output a finished conversion replaces
  rrSeconds,                // "Duration" cell: the input's length in seconds, when known
  rrDamage,                 // "Progress" cell: the damage its conversion met in the input
  rrTrimCrop,               // file-name cell: the file's own part kept and crop
};

// The "Output" column of the file list, for the profile code.
class TListOutputColumn final : public IFileListOutput {
 public:
  int RowCount() const override;
  void SetOutputText(int row, std::string_view fileType) override;

  QTableWidget* List = nullptr;  // the window's list, set when it is made
};

// Runs its start routine as a plain call on the user-interface thread and
// refuses a second start while the first one runs.
class TBMDThread {
 public:
  std::function<void()> OnStart;
  bool Runs() const { return FRunning; }
  void Start();

 private:
  bool FRunning = false;
};

// Lets worker threads post calls to the window until the window closes the
// gate; after that no call is posted any more.
class TEventGate {
 public:
  void Post(QObject* receiver, std::function<void()> call);
  void Close();

 private:
  // Guards FOpen. Taken by every thread that posts (the component's
  // workers, the prober, the set-up thread) for the whole post, and by the
  // window's thread in Close: once Close returns, no call is on its way.
  TMutex FLock;
  bool FOpen GUARDED_BY(FLock) = true;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // The start-up sequence: the window, the library set through the
  // component, the About and options dialogs and the stored settings. Null
  // when the libraries cannot be loaded (the message has then been shown).
  static std::unique_ptr<TForm1> Create(TPlatformServices services);
  ~TForm1() override;

  // Adds files as the open dialog would (files dropped onto the window or
  // named on the command line, folders with the media files in them);
  // ignored while a batch runs.
  void AddFiles(const QStringList& files);

  // SIGINT, SIGTERM and SIGHUP end the program as QuitOnSignal says.
  void WatchStopSignals();
  // Stops the batch without asking (the output being written is finalised
  // and kept), stores the settings and ends the program with 128 + Signal.
  void QuitOnSignal(int signal);

  // The state of the batch.
  bool Converting() const { return FConverting; }
  // A batch is under way, also in the pause between two rows (the chaining
  // timer runs) when no task is handed to the component.
  bool BatchRunning() const;
  bool AddingFiles() const { return FAddingFiles; }
  // A row of the batch is being set up (its input opened) on the set-up thread.
  bool SettingUpRow() const { return FSettingUp; }
  // Added files whose details are still being read.
  int FilesBeingRead() const { return static_cast<int>(FProbing.size()); }
  bool Aborted() const { return FAborted; }
  // The batch's conversions are held by "Pause".
  bool Paused() const { return FPaused; }
  // "Convert Now !" offers to take the last batch up again.
  bool Resumable() const { return FResumable; }
  bool BatchFinished() const { return FBatchFinished; }
  int CurrentItem() const { return FCurrentItem; }
  int VolumeValue() const { return FVolumeValue; }
  // The output record of the row converted last, as handed to the component.
  const TOutputOptions& OutputOptions() const { return FOutputOptions; }
  const std::string& OutputFileType() const { return FProfiles->OutputFileType(); }
  TConverterComponent& VOZEV() { return *FVOZEV; }
  TForm4& Form4() const { return *FForm4; }
  TFormAbout& FormAbout() const { return *FFormAbout; }
  TFormLog& FormLog() const { return *FFormLog; }
  TFormTracks& FormTracks() const { return *FFormTracks; }
  TFormCountdown& FormCountdown() const { return *FFormCountdown; }
  // How long the "When done" countdown lasts, and how long the completion
  // message waits for an answer before it goes by itself (30 s each).
  void SetWhenDoneTimes(int countdownSeconds, int messageWaitMilliseconds);
  // The log file of the last batch; empty when none could be written.
  const std::string& BatchLogPath() const { return FBatchLog.Path(); }
  QString HelpFile() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  explicit TForm1(TPlatformServices services);
  // False when the libraries are missing.
  bool FormCreate();
  void CreateDialogs();
  // The controls in the order they stand, each step making one part.
  void CreateControls();
  QHBoxLayout* CreateToolButtons();
  void CreateFileList();
  // The list's pop-up menu, and Delete and Enter in the list.
  void CreateListPopup();
  // The output format box and the output folder.
  QGridLayout* CreateOutputTarget();
  // The setting boxes, the letterbox box and the volume, in three groups.
  QHBoxLayout* CreateSettingGroups();
  QHBoxLayout* CreateProgressRow();
  void CreateStatusBar();
  // The profile code over the format and setting boxes.
  void CreateProfiles();
  void ConnectControls();
  void CreateMenus();
  // Tab leaves the list; every control in the order it stands.
  void SetUpKeyboard();
  // Each setting box as wide as its widest entry over all profiles.
  void FitSettingBoxes();
  QToolButton* MakeButton(const char* name, const QString& caption, const QString& hint, int standardIcon);
  void SetHint(QWidget* widget, const QString& hint);
  TSettingBoxes SettingBoxes();
  QMessageBox::StandardButton Message(const QString& text, const QString& caption = "Information",
                                      QMessageBox::Icon icon = QMessageBox::Information,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  void DisableControls() { SetControlsEnabled(false); }
  void EnableControls() { SetControlsEnabled(true); }
  void SetControlsEnabled(bool enabled);
  void ButtonBrowseForFolderClick();
  void OpenHelpFile1Click();
  void VisitOurWebsite1Click();
  void ShowLog1Click();
  void OpenOutputFolder1Click();
  // The output the row's last conversion kept; empty when none.
  QString WrittenOutput(int row) const;
  void PlayOutput(int row);
  void ShowOutputInFolder(int row);
  void CopyOutputPath(int row);
  void OpenFolder(const QString& folder);
  // A web page or mail address with the desktop's program; false, said in a
  // message, when there is none.
  bool OpenAddress(const QUrl& address);
  // The list's pop-up menu for the row at At (in the list's viewport).
  void ShowListPopup(const QPoint& at);
  // Closing during a batch asks first; a "Yes" stops it and the window
  // closes once the running task has ended.
  bool FormCloseQuery();
  // Stops a running batch for the window to close; true when the close has
  // to wait for the running task's end (it comes by itself then).
  bool StopBatchToClose();
  // No event reaches the window any more; conversions and reading stop.
  void LetGo();
  void FormClose();
  // "Exit": a close like any other, then the program ends.
  void Exit1Click();
  // The end of the program after a signal or "Exit" whose close waited
  // for the running task.
  void FinishQuit();

  // File list.
  void ButtonAddFileClick();
  void AddFilesWith(std::function<QStringList()> chooseFiles);
  void AddFilesToList(const std::function<QStringList()>& chooseFiles);
  // A row at once, its details read on the prober's thread.
  void AddFileRow(const QString& fileName);
  void FileProbed(const TFileProber::TResult& result);
  // A row whose file could not be read: "Error" with the reason, unless a
  // batch has marked it meanwhile.
  void MarkUnread(int row, const QString& reason, const QStringList& logLines = {});
  // Ends the reading of added files; with MarkRows the rows still waiting
  // say they were not read.
  void StopProbing(bool markRows);
  void ForgetRemovedRows();
  void DeleteSelectedItem1Click();
  void ClearAllItems1Click();
  void SetAllChecks(bool checked);
  // Empties the row's result: its texts, reason, log lines and output.
  void ResetRow(int row);
  QString CellText(int row, TListColumn column) const;
  void SetCellText(int row, TListColumn column, const QString& text);
  bool RowChecked(int row) const;
  // The row's result with its reason; Written: the name its output really
  // got (empty: none was kept).
  void MarkRow(int row, const QString& result, const QString& reason, const std::string& written = {});
  // The tooltip of the row's "Progress" cell: its reason and last log lines.
  void ShowRowReason(int row);

  // Batch controller.
  void ButtonConvertClick();
  void StartNextConversion();
  // Sets the current row's task up on the set-up thread (the window goes on
  // answering while its input opens); RowPrepared takes the batch on.
  void PrepareRow();
  void RowPrepared(TRowSetUp::TResult result);
  // The component starts the current row's task (none when the last row is
  // not checked: the batch then ends).
  void StartRowTasks();
  void AfterFailedRow();
  // A fault of the machine (no space, the output folder gone or not
  // writable) ended a row: the batch stops, with one message.
  void StopForEnvironmentFault(const QString& reason);
  // The warnings of a row's job into the log view and the log file.
  void NoteWarnings(int row, const std::vector<std::string>& warnings);
  void TimerConvertAgainTimer();
  void VOZEVProgress(int AIndex, int32_t AFrameNumber, int32_t ACurrentDuration, int64_t ACurrentSize,
                     int32_t ATotalOutputDuration);
  void VOZEVTerminate(int AIndex, bool AException, const std::string& AMessage, const std::string& AWritten);
  void ButtonStopConvertClick();
  // "Pause" holds every running conversion, "Resume" lets them go on.
  void ButtonPauseClick();
  void SetPaused(bool paused);
  // Whether the batch converts the row: a checked one, and when it takes up
  // a stopped batch again one that is not "Done".
  bool RowInBatch(int row) const;
  // Pauses a running conversion while Question is asked; true on "Yes".
  bool ConfirmStop(const QString& question);
  // Ends the batch now: the running task is asked to stop, the controls
  // come back; with Summarise the counts are shown.
  void StopBatch(bool summarise);
  // "3 done, 2 failed", or "no file was checked".
  QString BatchCounts() const;
  // The counts in the status bar and the completion message, then what
  // "When done" says.
  void ShowCompletion();
  // The countdown, then Action: quit, or suspend or power off through the
  // desktop's login manager.
  void StartWhenDone(TWhenDone action);
  void DoWhenDone(TWhenDone action);
  void TrackBar1Change();
  // ClearTaskList on the component; events its tasks raised before are
  // dropped when they arrive.
  void ClearTaskList();
  void ConnectComponentEvents();
  // The batch's log: its file, its lines by file, and the lines each row keeps.
  void StartBatchLog();
  // OfTask: the line is the current row's task's; else the batch's.
  void LogLine(TLogLevel level, const std::string& message, bool ofTask);
  void AddLogEntry(int row, const QString& text);
  // The status bar while a file converts, and once the batch is over.
  void ShowFileStatus(const TProgress& progress);
  // The whole batch's figures in the status bar.
  void ShowWholeBatch();
  void SetWholeShown(bool shown);
  // A row's input length in seconds; 0 when unknown.
  double RowSeconds(int row) const;
  // A status panel shows the fullest of Wordings it has room for; its
  // tooltip the fullest.
  void SetFittingText(QLabel* label, const QStringList& wordings);
  void ShowBatchSummary();

  // Settings.
  void SaveSettings();
  void LoadSettings();

  // The list kept between runs: saved at once when a row's state changes,
  // soon after other changes; restored as the window is made.
  void SaveList();
  void ListChanged();
  TSavedList SavedList() const;
  void RestoreList();
  // "Add Folder…": the media files in a folder and its subfolders.
  void AddFolder1Click();
  // The last folder files or a folder were added from.
  QString LastAddFolder() const;
  void RememberAddFolder(const QString& folder);

  // The fields below are the window thread's alone, but where a comment
  // names another thread: workers reach the window only through FEventGate.
  TPlatformServices FServices;
  std::unique_ptr<TConverterComponent> FVOZEV;
  TEventGate FEventGate;
  // Reads added files; its results reach the window through the gate.
  std::unique_ptr<TFileProber> FProber;
  uint64_t FProbeSerial = 0;
  QHash<uint64_t, QPersistentModelIndex> FProbing;  // the rows whose files are being read
  // Bumped whenever the task list is cleared (window thread): events carry
  // the value of the moment they were raised on a worker, so a late event
  // of a cleared task is dropped.
  std::atomic<int> FTaskSerial{0};
  TBMDThread FBMDThread1;

  bool FAddingFiles = false;
  bool FConverting = false;
  bool FAborted = false;
  bool FBatchFinished = false;
  bool FLastItem = false;
  bool FAskingStop = false;
  bool FPaused = false;
  // A stopped or restored batch can be taken up again; this batch does so.
  bool FResumable = false;
  bool FResuming = false;
  // Rows are being restored: nothing is saved meanwhile.
  bool FRestoring = false;
  // The hidden file the current row's task writes.
  std::string FCurrentPartial;
  // Closing waits for the stopped task's end.
  bool FCloseWhenStopped = false;
  // Set when the program is to end once the window has closed ("Exit", a
  // signal): the exit status.
  std::optional<int> FQuitStatus;
  std::unique_ptr<TStopSignals> FStopSignals;
  bool FShown = false;
  bool FPopupEnabled = true;
  int FCurrentItem = -1;
  int FPopupRow = -1;  // the row the pop-up menu was opened for
  int FTickCount = 0;
  int FVolumeValue = DefaultVolume;
  // The inputs and output names of the running batch: the set-up thread's
  // while a row is set up (FSettingUp), the window thread's otherwise.
  TOutputClaims FOutputClaims;
  // A row's set-up is under way on FRowSetUp; the window thread sets and
  // clears it. FSetUpStop is raised by the window thread when the batch
  // stops and read by the set-up thread: the open it ends was stopped.
  TRowSetUp FRowSetUp;
  bool FSettingUp = false;
  std::atomic<int> FSetUpStop{0};
  TOutputOptions FOutputOptions;
  // What the running (or last) batch has told: its log file, its lines, the
  // rows' results, and the clock and highest percentage of the current row.
  TBatchLog FBatchLog;
  QString FBatchLogNote;
  std::vector<TLogEntry> FLogEntries;
  bool FCollectingLog = false;
  int FBatchPosition = 0;
  int FBatchTotal = 0;
  int FDoneCount = 0;
  int FFailCount = 0;
  int FAbortCount = 0;
  int FWarnedCount = 0;  // Done rows with warnings
  TFileProgress FRowProgress;
  TBatchProgress FBatchProgress;
  int FShownPercent = -1;

  // Widgets belong to the window (Qt parent ownership); these only point.
  QToolButton* FButtonAddFile = nullptr;
  QToolButton* FButtonRemove = nullptr;
  QToolButton* FButtonClear = nullptr;
  QToolButton* FButtonStopConvert = nullptr;
  QToolButton* FButtonConvert = nullptr;
  QToolButton* FButtonBrowseForFolder = nullptr;
  QToolButton* FButtonStopSmall = nullptr;
  QToolButton* FButtonPause = nullptr;
  QTableWidget* FListView1 = nullptr;
  QMenu* FPopupListView1 = nullptr;
  TDropDownComboBox* FComboOutputFormat = nullptr;
  QLineEdit* FEditOutputFolder = nullptr;
  std::array<QComboBox*, SettingBoxCount> FSettingCombos{};
  QComboBox* FComboLetterBox = nullptr;
  QSlider* FTrackBar1 = nullptr;
  QLabel* FLabelVolume = nullptr;
  QProgressBar* FProgressBar1 = nullptr;
  std::array<QLabel*, 3> FStatusPanels{};
  QLabel* FStatusBatch = nullptr;  // times while a file converts, the counts after a batch (panel 2: the speed)
  QLabel* FStatusWhole = nullptr;  // the whole batch while it runs
  QTimer* FTimerConvertAgain = nullptr;
  QTimer* FSaveListTimer = nullptr;  // a save soon after a change of the list
  std::array<QMenu*, 3> FMainMenus{};
  TForm4* FForm4 = nullptr;
  TFormAbout* FFormAbout = nullptr;
  TFormLog* FFormLog = nullptr;
  TFormTracks* FFormTracks = nullptr;
  TFormCountdown* FFormCountdown = nullptr;
  int FCountdownSeconds = 30;
  int FMessageWaitMs = 30000;
  void RowTracks1Click();
  // The part kept, the crop and how the picture's bits are spent: the row's
  // "Trim and crop…" choice, the options' auto crop and target size, and the
  // constant quality beside the Video Bitrate box (kept between runs apart
  // from the five values).
  TFormTrimCrop* FFormTrimCrop = nullptr;
  QCheckBox* FCheckQuality = nullptr;
  QSpinBox* FSpinQuality = nullptr;
  // The constant quality's check box and number, in the video settings.
  QWidget* CreateQualityControls();
  void RowTrimCrop1Click();
  // False, said in a message, when the options' target size cannot be read.
  bool CheckResultSettings();
  void ApplyResultSettings(int row, TTaskSelections& selections) const;
  void SaveResultSettings() const;
  void LoadResultSettings();

  // The profile code's view of the boxes and the list.
  TComboChoiceBox FOutputFormatBox;
  std::array<TComboChoiceBox, SettingBoxCount> FSettingBoxes;
  TListOutputColumn FListOutput;
  std::unique_ptr<TOutputProfiles> FProfiles;
};
