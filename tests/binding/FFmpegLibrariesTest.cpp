// The real library set of this machine, loaded through the binding.
#include <gtest/gtest.h>

#include "FFmpegApi.h"
#include "FFmpegLibraries.h"
#include "LibraryBinding.h"
#include "TestSupport.h"

namespace {

// One row per library: how to load it, how to ask whether it is loaded, the version the loaded
// file reports, and the major version of the headers this test was compiled against.
struct TLibraryCase {
  const char* Name;
  bool (*Load)(std::string& errorText);
  bool (*Loaded)();
  unsigned (*Version)();  // the loaded library's own report
  int HeaderMajor;
};

// Each lambda wraps a loader with its own extra flags in the one-argument shape of Load, so a
// single table can hold all five.
const TLibraryCase Libraries[] = {
    {"avcodec", [](std::string& e) { return LoadAVCodec(e, true, true); }, AVCodecLoaded,
     [] { return av::avcodec_version(); }, LIBAVCODEC_VERSION_MAJOR},
    {"avformat", [](std::string& e) { return LoadAVFormat(e, true, true); }, AVFormatLoaded,
     [] { return av::avformat_version(); }, LIBAVFORMAT_VERSION_MAJOR},
    {"avutil", [](std::string& e) { return LoadAVUtil(e, true); }, AVUtilLoaded, [] { return av::avutil_version(); },
     LIBAVUTIL_VERSION_MAJOR},
    {"swscale", [](std::string& e) { return LoadSwScale(e, true); }, SwScaleLoaded,
     [] { return av::swscale_version(); }, LIBSWSCALE_VERSION_MAJOR},
    {"swresample", [](std::string& e) { return LoadSwResample(e, true); }, SwResampleLoaded,
     [] { return av::swresample_version(); }, LIBSWRESAMPLE_VERSION_MAJOR},
};

TEST(FFmpegLibrariesTest, VersionedSetLoadsAndMatchesTheHeaders) {
  for (const TLibraryCase& library : Libraries) {
    SCOPED_TRACE(library.Name);
    std::string error;
    ASSERT_TRUE(library.Load(error)) << error;
    EXPECT_TRUE(library.Loaded());
    // AV_VERSION_MAJOR takes the major field of the packed version, so a file of another major
    // than the headers fails here even though it loaded.
    EXPECT_EQ(static_cast<int>(AV_VERSION_MAJOR(library.Version())), library.HeaderMajor);
  }
  std::string error;
  EXPECT_TRUE(LoadMyUtil(error));
}

TEST(FFmpegLibrariesTest, SecondLoadKeepsTheLoadedLibrary) {
  std::string error;
  ASSERT_TRUE(LoadAVCodec(error, true, true)) << error;
  // The handle and the bound pointer are kept so the second load can be compared against them:
  // equal values show it neither reopened the file nor rebound the function.
  void* handle = AVCodecBinding().Handle;
  auto version = av::avcodec_version;
  EXPECT_TRUE(LoadAVCodec(error, true, true)) << error;
  EXPECT_EQ(AVCodecBinding().Handle, handle);
  EXPECT_EQ(av::avcodec_version, version);
}

// A bundled file under swscale's versioned name that is not swscale: the
// load finds it first and fails on the first name it lacks.
class SwScaleImpostorTest : public ::testing::Test {
 protected:
  // Unloading first makes the test's load start from nothing instead of finding the real library
  // already bound.
  void SetUp() override { UnloadSwScale(); }
  // Undoes the test for the rest of the process: drops the stub, clears the folder, and reloads
  // the real library, checking its major against the headers.
  void TearDown() override {
    UnloadSwScale();
    SetLibraryFolder("");
    std::string error;
    EXPECT_TRUE(LoadSwScale(error, true)) << "the real library is back: " << error;
    EXPECT_EQ(static_cast<int>(AV_VERSION_MAJOR(av::swscale_version())), LIBSWSCALE_VERSION_MAJOR);
  }
  TScratchFolder Folder;
};

TEST_F(SwScaleImpostorTest, FailsNamingTheFunctionAndTheFile) {
  // LibraryFileName with true gives the versioned file name, the one the loader looks for first in
  // the library folder, so the stub copied under that name is found before the real library.
  const std::string fileName = LibraryFileName(SwScaleBinding(), true);
  Folder.CopyIn(KESTROVA_STUB_LIBRARY, fileName);
  SetLibraryFolder(Folder.Path());

  std::string error;
  EXPECT_FALSE(LoadSwScale(error, true));
  EXPECT_FALSE(SwScaleLoaded());

  // The stub exports swscale_version only, so the next name of the list fails.
  std::string missing;
  // Takes the first name in the binding's list other than swscale_version; the expected message
  // below is built from it.
  for (const TBindingFunction& function : SwScaleBinding().Functions)
    if (std::string(function.Name) != "swscale_version") {
      missing = function.Name;
      break;
    }
  ASSERT_EQ(missing.rfind("sws_", 0), 0u) << missing;
  // The message names the function and the file as function@file, followed by the loader's own
  // text.
  const std::string prefix = "Load function " + missing + "@" + fileName + " error: ";
  EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
  EXPECT_NE(error.find(missing, prefix.size()), std::string::npos) << error;
  ASSERT_NE(av::swscale_version, nullptr) << "the name before it stays resolved";
  EXPECT_EQ(av::swscale_version(), 99u << 16) << "and comes from the bundled file";

  UnloadSwScale();
// The macro expands once per function of the binding, so every pointer is checked after the
// unload, not only those resolved before the failure.
#define KESTROVA_EXPECT_CLEARED(name) EXPECT_EQ(av::name, nullptr) << #name;
  KESTROVA_SWSCALE_FUNCTIONS(KESTROVA_EXPECT_CLEARED)
#undef KESTROVA_EXPECT_CLEARED
  EXPECT_EQ(SwScaleBinding().Handle, nullptr);
}

}  // namespace
