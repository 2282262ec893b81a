// The dialogs and desktop services the windows ask for, as replaceable
// functions: the program uses Qt's dialogs and the desktop's handlers, a test
// answers them itself.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

struct TPlatformServices {
  // A modal message box; returns the button pressed.
  std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QMessageBox::StandardButtons buttons)>
      MessageBox;
  // The multi-selection open dialog, opened in StartFolder (empty: the
  // dialog's own choice) with SelectedFilter chosen; the chosen files, or
  // none when cancelled.
  std::function<QStringList(QWidget* parent, const QStringList& nameFilters, const QString& selectedFilter,
                            const QString& startFolder)>
      OpenFiles;
  // The folder picker; the chosen folder, or an empty text when cancelled.
  std::function<QString(QWidget* parent, const QString& headline, const QString& startFolder)> BrowseForFolder;
  // Opens a web page, a local file or a mail address with the desktop's handler.
  std::function<bool(const QUrl& url)> OpenUrl;
  // Ends the application with Status once control is back in its event loop.
  std::function<void(int status)> Quit;
  // The folder that holds the program: "Common Files" and the help page are
  // looked for there.
  QString ProgramFolder;
};

// Qt's dialogs, QDesktopServices and the executable's own folder.
TPlatformServices DefaultPlatformServices();
