// The generic loader, driven with bindings of the test's own making over a
// stub library copied into a scratch folder under the names under test.
#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "FFmpegApi.h"
#include "FFmpegLibraries.h"
#include "LibraryBinding.h"
#include "TestSupport.h"

namespace {

using TStubFunction = int (*)();

// Where the test bindings store what they resolve, and how often they did.
std::array<void*, 4> Slots;
int StoreCalls = 0;

template <size_t I>
void StoreSlot(void* address) {
  Slots[I] = address;
  ++StoreCalls;
}

const TBindingFunction StubFunctions[] = {
    {"kestrova_stub_one", StoreSlot<0>},
    {"kestrova_stub_two", StoreSlot<1>},
    {"kestrova_stub_three", StoreSlot<2>},
};
// The third name is missing from the stub.
const TBindingFunction FunctionsWithGap[] = {
    {"kestrova_stub_one", StoreSlot<0>},
    {"kestrova_stub_two", StoreSlot<1>},
    {"kestrova_stub_missing", StoreSlot<3>},
    {"kestrova_stub_three", StoreSlot<2>},
};
const TBindingFunction DependentFunctions[] = {
    {"kestrova_dependent_value", StoreSlot<0>},
};

// The stub function a slot holds, called; -1 for an empty slot.
int CallSlot(size_t index) { return Slots[index] ? reinterpret_cast<TStubFunction>(Slots[index])() : -1; }

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class LibraryBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Slots.fill(nullptr);
    StoreCalls = 0;
    SetLibraryFolder(Folder.Path());
  }
  void TearDown() override {
    UnloadBinding(Binding);
    SetLibraryFolder("");
  }

  // Lays the stub into the scratch folder under the binding's file name.
  std::string BundleStub(bool versioned) {
    return Folder.CopyIn(KESTROVA_STUB_LIBRARY, LibraryFileName(Binding, versioned));
  }

  TScratchFolder Folder;
  TLibraryBinding Binding{"kestrova_stub", 3, StubFunctions};
  std::string Error = "untouched";
};

TEST(LibraryFileNameTest, VersionedAndPlainNames) {
  TLibraryBinding stub{"kestrova_stub", 3, {}};
  struct TCase {
    const TLibraryBinding& Binding;
    bool Versioned;
    std::string Expected;
  };
  const TCase cases[] = {
      {stub, true, "libkestrova_stub.so.3"},
      {stub, false, "libkestrova_stub.so"},
      {AVCodecBinding(), true, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
      {AVFormatBinding(), true, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
      {AVUtilBinding(), true, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
      {SwScaleBinding(), true, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
      {SwResampleBinding(), true, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
      {AVCodecBinding(), false, "libavcodec.so"},
      {SwResampleBinding(), false, "libswresample.so"},
  };
  for (const TCase& c : cases) EXPECT_EQ(LibraryFileName(c.Binding, c.Versioned), c.Expected);
}

TEST(LibraryFolderTest, DefaultIsCommonFilesBesideTheExecutable) {
  SetLibraryFolder("");
  EXPECT_EQ(LibraryFolder(), ExecutableFolder() + "Common Files/");
  SetLibraryFolder("/some/where");
  EXPECT_EQ(LibraryFolder(), "/some/where/");
  SetLibraryFolder("");
  EXPECT_EQ(LibraryFolder(), ExecutableFolder() + "Common Files/");
}

TEST_F(LibraryBindingTest, LoadsFromTheBundledFolderWithBothNames) {
  for (bool versioned : {true, false}) {
    SCOPED_TRACE(versioned ? "versioned" : "plain");
    const std::string path = BundleStub(versioned);
    ASSERT_TRUE(LoadBinding(Binding, Error, versioned)) << Error;
    EXPECT_EQ(Error, "untouched");
    EXPECT_TRUE(Binding.FunctionsLoaded);
    EXPECT_EQ(Binding.Versioned, versioned);
    EXPECT_TRUE(LibraryIsLoaded(path));
    EXPECT_EQ(CallSlot(0), 1);
    EXPECT_EQ(CallSlot(1), 2);
    EXPECT_EQ(CallSlot(2), 3);
    UnloadBinding(Binding);
  }
}

// The system has this library too, but only the bundled copy (the stub)
// exports the names asked for.
TEST_F(LibraryBindingTest, BundledFolderIsSearchedBeforeTheSystemPath) {
  TLibraryBinding posing{"avutil", LIBAVUTIL_VERSION_MAJOR, StubFunctions};
  const std::string fileName = LibraryFileName(posing, true);

  ASSERT_FALSE(LoadBinding(posing, Error, true));
  EXPECT_TRUE(StartsWith(Error, "Load function kestrova_stub_one@" + fileName + " error: "))
      << "without a bundled copy the system's library answers: " << Error;
  UnloadBinding(posing);

  Folder.CopyIn(KESTROVA_STUB_LIBRARY, fileName);
  EXPECT_TRUE(LoadBinding(posing, Error, true)) << Error;
  EXPECT_EQ(CallSlot(0), 1);
  UnloadBinding(posing);
}

TEST_F(LibraryBindingTest, VersionedNameMissingFailsNamingThatFile) {
  BundleStub(false);
  const std::string versionedName = LibraryFileName(Binding, true);

  EXPECT_FALSE(LoadBinding(Binding, Error, true));
  const std::string prefix = "Load libraray " + versionedName + " error: ";
  ASSERT_TRUE(StartsWith(Error, prefix)) << Error;
  EXPECT_NE(Error.find(versionedName, prefix.size()), std::string::npos)
      << "the loader's own text names the file too: " << Error;
  EXPECT_EQ(Binding.LastError, Error);
  EXPECT_EQ(Binding.Handle, nullptr);
  EXPECT_FALSE(Binding.FunctionsLoaded);
  EXPECT_EQ(StoreCalls, 0);
}

// A damaged file under the name is found first and fails with the loader's
// own text; reading it for dependencies must not trip over it either.
TEST_F(LibraryBindingTest, DamagedBundledFileFailsWithTheLoaderText) {
  const std::string path = Folder.Path() + LibraryFileName(Binding, true);
  std::ifstream stubFile(KESTROVA_STUB_LIBRARY, std::ios::binary);
  const std::string stub(std::istreambuf_iterator<char>(stubFile), {});
  ASSERT_GT(stub.size(), sizeof(Elf64_Ehdr));
  // Cut after the ELF header: its section table lies past the end. (A cut
  // within the segments is not tried: the system loader itself faults then.)
  const std::string contents[] = {"", "not a library", stub.substr(0, sizeof(Elf64_Ehdr))};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.size());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const std::string loaderText = LoaderErrorFor(path);
    ASSERT_FALSE(loaderText.empty());
    EXPECT_FALSE(LoadBinding(Binding, Error, true));
    EXPECT_EQ(Error, "Load libraray " + LibraryFileName(Binding, true) + " error: " + loaderText);
    EXPECT_EQ(Binding.Handle, nullptr);
  }
}

TEST_F(LibraryBindingTest, MissingFunctionFailsAndKeepsEarlierNames) {
  Binding.Functions = FunctionsWithGap;
  const std::string path = BundleStub(true);

  EXPECT_FALSE(LoadBinding(Binding, Error, true));
  const std::string prefix = "Load function kestrova_stub_missing@" + LibraryFileName(Binding, true) + " error: ";
  ASSERT_TRUE(StartsWith(Error, prefix)) << Error;
  EXPECT_NE(Error.find("kestrova_stub_missing", prefix.size()), std::string::npos) << Error;
  EXPECT_EQ(Binding.LastError, Error);
  EXPECT_FALSE(Binding.FunctionsLoaded);
  EXPECT_NE(Binding.Handle, nullptr) << "the library stays loaded";
  EXPECT_TRUE(LibraryIsLoaded(path));
  EXPECT_EQ(CallSlot(0), 1);
  EXPECT_EQ(CallSlot(1), 2);
  EXPECT_EQ(Slots[2], nullptr) << "names after the missing one are not resolved";
  EXPECT_EQ(Slots[3], nullptr);
}

TEST_F(LibraryBindingTest, SecondLoadAfterSuccessDoesNothing) {
  const std::string path = BundleStub(true);
  ASSERT_TRUE(LoadBinding(Binding, Error, true)) << Error;
  void* handle = Binding.Handle;
  ASSERT_EQ(StoreCalls, 3);

  // With the file gone any new attempt to open it would fail.
  std::filesystem::remove(path);
  EXPECT_TRUE(LoadBinding(Binding, Error, true));
  EXPECT_EQ(Error, "untouched");
  EXPECT_EQ(Binding.Handle, handle);
  EXPECT_EQ(StoreCalls, 3) << "no name is resolved again";
}

TEST_F(LibraryBindingTest, UnloadReleasesTheLibraryAndClearsEverything) {
  const std::string path = BundleStub(true);
  ASSERT_TRUE(LoadBinding(Binding, Error, true)) << Error;

  UnloadBinding(Binding);
  EXPECT_EQ(Binding.Handle, nullptr);
  EXPECT_FALSE(Binding.FunctionsLoaded);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Slots[i], nullptr) << StubFunctions[i].Name;
  EXPECT_FALSE(LibraryIsLoaded(path));

  // Unloaded means a later load starts afresh.
  ASSERT_TRUE(LoadBinding(Binding, Error, true)) << Error;
  EXPECT_EQ(CallSlot(2), 3);
}

// A bundled library finds its bundled siblings, as it would if the folder
// were on the loader's search path.
TEST_F(LibraryBindingTest, BundledLibraryFindsItsDependenciesInTheFolder) {
  TLibraryBinding dependent{"kestrova_stub_dependent", 0, DependentFunctions};
  Folder.CopyIn(KESTROVA_STUB_DEPENDENT, LibraryFileName(dependent, false));

  EXPECT_FALSE(LoadBinding(dependent, Error, false));
  EXPECT_TRUE(StartsWith(Error, "Load libraray libkestrova_stub_dependent.so error: ")) << Error;
  EXPECT_NE(Error.find("libkestrova_stub_dependency.so"), std::string::npos)
      << "the loader names the missing dependency: " << Error;

  const std::string dependency = std::filesystem::path(KESTROVA_STUB_DEPENDENCY).filename();
  Folder.CopyIn(KESTROVA_STUB_DEPENDENCY, dependency);
  ASSERT_TRUE(LoadBinding(dependent, Error, false)) << Error;
  EXPECT_EQ(CallSlot(0), 43);
  EXPECT_TRUE(LibraryIsLoaded(Folder.Path() + dependency));
  UnloadBinding(dependent);
}

}  // namespace
