// Drives the real main window under the offscreen platform. The window's
// dialogs are answered here: message boxes are recorded and answered from a
// script, the open dialog and the folder picker return what a test set, and
// nothing is opened on the desktop.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTableWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MainWindow.h"

struct TShownMessage {
  QString Caption;
  QString Text;
  QMessageBox::Icon Icon;
  QMessageBox::StandardButtons Buttons;
};

// The processor time of the calling thread so far: what the window's own
// work costs, which the load of a shared machine does not stretch.
double ThreadSeconds();
// The most processor time the window's thread may spend on an action while
// a file's open is held up. An open on that thread would never return at
// all (the tests hold the lock it waits for); the bound leaves room for the
// action's own work on a loaded machine, where 0.1 s was seen exceeded by
// the layout of three new rows alone.
constexpr double WindowWorkSeconds = 0.25;

class TAppHarness {
 public:
  TAppHarness();
  ~TAppHarness();

  // The start-up sequence with this harness's services; the window is shown.
  // Null when the start-up ended (the libraries could not be loaded).
  TForm1* Start(bool show = true);
  // Destroys the window without closing it.
  void Discard() { FForm.reset(); }
  // Closes the window as the user would; true when it closed.
  bool Close();
  TForm1& Form() { return *FForm; }

  // The services.
  QStringList FilesToOpen;  // what the open dialog returns
  int OpenDialogShown = 0;
  std::function<void()> WhileOpenDialogShows;  // runs while the open dialog is up
  QStringList OfferedNameFilters;              // what the open dialog was given
  QString OpenDialogFolder;                    // the folder it opened in
  QString SelectedNameFilter;                  // the entry it opened with
  QString FolderToChoose;                      // what the folder picker returns
  int FolderPickerShown = 0;
  QString FolderPickerHeadline;
  QString FolderPickerStart;  // the folder it opened in
  // Start keeps the list the last window left (else it begins empty).
  bool KeepList = false;
  std::vector<QUrl> OpenedUrls;
  bool DesktopOpensUrls = true;  // false: the desktop has no program for anything
  int QuitCalls = 0;
  int QuitStatus = -1;  // the status of the last quit
  std::vector<TShownMessage> Messages;
  // Called for a Yes/No question while it is open; returns the answer.
  std::function<QMessageBox::StandardButton(const TShownMessage&)> AnswerQuestion;
  QString ProgramFolder;  // "Common Files" and the help page

  // Settings go to a folder of this harness.
  std::string SettingsFile() const;
  // So do the batches' log files ($XDG_STATE_HOME).
  const fixtures::TTempFolder& StateFolder() const { return FStateFolder; }

  // Widgets by object name.
  template <class T = QWidget>
  T* Find(const char* name) {
    T* widget = FForm->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QTableWidget* List() { return Find<QTableWidget>("ListView1"); }
  QString Cell(int row, TListColumn column);
  bool Checked(int row);
  void SetChecked(int row, bool checked);
  void Click(const char* buttonName) { Find<QAbstractButton>(buttonName)->click(); }
  void Trigger(const char* actionName);
  // The user picks entry Position of a combo box (the change handler runs).
  void Choose(const char* comboName, int position);
  // Adds files through "Add Files" and the open dialog, and waits until
  // their details are read.
  void AddFiles(const QStringList& files);
  // The same without waiting: the rows are there, their details follow.
  void AddFilesNoWait(const QStringList& files);
  // Drags Files over the window and drops them; true when the window took
  // the drag. Waits until their details are read.
  bool Drop(const QStringList& files);
  void WaitForDetails();

  bool HasMessage(const QString& text) const;
  int CountMessages(const QString& text) const;
  // The completion messages shown ("All Conversions Completed" and the
  // counts under it), and the counts of the last one.
  int Completions() const;
  QString CompletionCounts() const;

  // Runs the event loop until Done holds; false after Timeout.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  static void Pump(std::chrono::milliseconds time);

 private:
  fixtures::TTempFolder FSettingsFolder;
  fixtures::TTempFolder FStateFolder;
  std::unique_ptr<TForm1> FForm;
};

// Media made when first asked for, once for a whole test program.
class TAppClips {
 public:
  static TAppClips& Get();
  const fixtures::TTempFolder& Folder() const { return FFolder; }
  const std::string& Clip();      // clip.avi: 320x240, 25 fps, 2 s, MPEG-4 and MP2
  const std::string& Ntsc();      // ntsc.mp4: 320x240, 30000/1001 fps, 1 s
  const std::string& Song();      // song.mp3: audio only, 2 s
  const std::string& Minute();    // minute.mp4: 59.9 s of a tiny picture, no audio
  const std::string& NotMedia();  // notmedia.avi: text
  const std::string& Long();      // long.avi: like clip.avi, 6 s
  const std::string& Short();     // short.avi: 176x144, 1 s
  const std::string& Mjpeg();     // raw.mjpeg: a bare picture stream of 1 s, no known duration

 private:
  const std::string& Made(std::string& path, const fixtures::TClipSpec& spec);
  fixtures::TTempFolder FFolder;
  std::string FClip, FNtsc, FSong, FMinute, FNotMedia, FLong, FShort, FMjpeg;
};
