// Start-up with a damaged bundled library set: the message, and no window.
#include <QApplication>
#include <filesystem>

#include "AppHarness.h"
#include "FFmpegLibraries.h"

namespace {

TEST(StartupTest, MissingLibrariesShowTheMessageAndNoWindow) {
  fixtures::TTempFolder program;
  std::filesystem::create_directory(program.File("Common Files"));
  // A bundled library is taken before the system's; this one cannot load.
  fixtures::MakeTextFile(program.File("Common Files"), LibraryFileName(AVCodecBinding(), true));

  TAppHarness app;
  app.ProgramFolder = QString::fromStdString(program.Path());
  EXPECT_EQ(app.Start(), nullptr);
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages[0].Text, "Some files are missing. Please re-install this software");
  EXPECT_EQ(app.Messages[0].Caption, "Information");
  EXPECT_EQ(app.Messages[0].Icon, QMessageBox::Information);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                           [](QWidget* widget) { return widget->isVisible(); }));
}

}  // namespace
