// Frame-hook modules built by the test build, loaded through AddFrameHook.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "FFmpegApi.h"
#include "FFmpegLibraries.h"
#include "FrameHook.h"
#include "TestHooks.h"
#include "TestSupport.h"

namespace {

// The argument vector of one AddFrameHook call, writable as the C interface
// expects.
class TArguments {
 public:
  // FPointers points into the strings of FTexts and ends with a null entry, as an argv does.
  // FTexts never changes after this, so the pointers stay valid.
  TArguments(std::initializer_list<std::string> texts) : FTexts(texts) {
    for (std::string& text : FTexts) FPointers.push_back(text.data());
    FPointers.push_back(nullptr);
  }
  // A copy would hold pointers into the original's strings. Add takes this type by value, which
  // still works because each call builds it from a braced list in place.
  TArguments(const TArguments&) = delete;
  TArguments& operator=(const TArguments&) = delete;

  // Count leaves out the terminating null.
  int Count() const { return static_cast<int>(FTexts.size()); }
  char** Vector() { return FPointers.data(); }

 private:
  std::vector<std::string> FTexts;
  std::vector<char*> FPointers;
};

// An exported counter of a module: 0 while the module is not loaded, -1
// when it lacks the counter.
int ModuleCounter(const char* module, const char* name) {
  // RTLD_NOLOAD returns a handle only if the module is already mapped and never maps it. Reading a
  // counter therefore neither loads the module nor runs its load constructor. The dlclose drops
  // only the reference this dlopen added.
  void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return 0;
  auto counter = reinterpret_cast<int (*)()>(dlsym(handle, name));
  const int value = counter ? counter() : -1;
  dlclose(handle);
  return value;
}
int CountingLoads() { return ModuleCounter(KESTROVA_COUNTING_HOOK, "CountingHookLoads"); }
int CountingConfigures() { return ModuleCounter(KESTROVA_COUNTING_HOOK, "CountingHookConfigures"); }
int CountingReleases() { return ModuleCounter(KESTROVA_COUNTING_HOOK, "CountingHookReleases"); }

// Valid only for entries of the counting module, whose Configure stores a TCountingContext in the
// entry's Context.
TCountingContext* CountingContext(const TFrameHookEntry* entry) {
  return static_cast<TCountingContext*>(entry->Context);
}

class FrameHookTest : public ::testing::Test {
 protected:
  // AVUtil must be bound before SetUp and TearDown call the av_log functions.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(LoadAVUtil(error, true)) << error;
  }
  void SetUp() override {
    av::av_log_set_callback(TLogCapture::Callback);
    // Discards any lines logged before the test, so each test sees only its own.
    TLogCapture::Take();
  }
  void TearDown() override {
    // Both chains are released even when a test fails early, so no contexts carry over to the next
    // test.
    ReleaseFrameHooks(&Head);
    ReleaseFrameHooks(&OtherHead);
    // The library's own printer, taken from the loaded file: the program
    // never binds it, so it is not in the binding's lists.
    auto printer = reinterpret_cast<decltype(&::av_log_default_callback)>(
        dlsym(AVUtilBinding().Handle, "av_log_default_callback"));
    ASSERT_NE(printer, nullptr);
    av::av_log_set_callback(printer);
  }

  int Add(TFrameHookEntry& head, TArguments arguments) {
    return AddFrameHook(&head, arguments.Count(), arguments.Vector());
  }
  // The head is a sentinel: the chain starts at its Next.
  static int ChainLength(const TFrameHookEntry& head) {
    int length = 0;
    for (const TFrameHookEntry* entry = head.Next; entry; entry = entry->Next) ++length;
    return length;
  }
  // The one line logged since the test started, at error level.
  static std::string OnlyLogLine() {
    const std::vector<TLogLine> lines = TLogCapture::Take();
    // When there is not exactly one line, the caller's comparison fails and shows the line count
    // instead of a text.
    if (lines.size() != 1) return "<" + std::to_string(lines.size()) + " lines>";
    EXPECT_EQ(lines[0].Level, AV_LOG_ERROR);
    return lines[0].Text;
  }

  TFrameHookEntry Head{};
  TFrameHookEntry OtherHead{};
};

TEST_F(FrameHookTest, NoArgumentsAreRefused) {
  // The cases are a zero count, a negative count, a null vector, and a vector whose first entry,
  // the module name, is null.
  char* none[] = {nullptr};
  EXPECT_EQ(AddFrameHook(&Head, 0, none), HookBadArguments);
  EXPECT_EQ(AddFrameHook(&Head, -1, none), HookBadArguments);
  EXPECT_EQ(AddFrameHook(&Head, 1, nullptr), HookBadArguments);
  EXPECT_EQ(AddFrameHook(&Head, 1, none), HookBadArguments) << "no module name";
  EXPECT_EQ(Head.Next, nullptr);
  // These refusals log nothing.
  EXPECT_TRUE(TLogCapture::Take().empty());
}

TEST_F(FrameHookTest, UnloadableModuleLogsTheLoaderText) {
  TScratchFolder folder;
  // The file exists but is not a shared object, so the loader fails for a different reason than
  // for the absent path.
  const std::string notElf = folder.Path() + "text-hook.so";
  std::FILE* file = std::fopen(notElf.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("no shared object here\n", file);
  std::fclose(file);

  for (const std::string& module : {folder.Path() + "absent-hook.so", notElf}) {
    SCOPED_TRACE(module);
    const std::string loaderText = LoaderErrorFor(module);
    ASSERT_FALSE(loaderText.empty());
    EXPECT_EQ(Add(Head, {module}), HookNotLoadable);
    // The logged line is exactly the loader's text plus a newline.
    EXPECT_EQ(OnlyLogLine(), loaderText + "\n");
    EXPECT_EQ(Head.Next, nullptr);
  }

  // A failed load is not remembered: once the file is a module, it loads.
  folder.CopyIn(KESTROVA_PROCESS_ONLY_HOOK, "absent-hook.so");
  EXPECT_EQ(Add(Head, {folder.Path() + "absent-hook.so"}), HookAdded);
  EXPECT_EQ(ChainLength(Head), 1);
}

TEST_F(FrameHookTest, MissingEntryPointsAreRefused) {
  struct TCase {
    const char* Module;
    bool WithArguments;
    const char* Format;
  };
  // A module without Process is refused with or without arguments. A Process-only module is
  // refused for lack of Configure only when arguments are given; without them the next test
  // accepts it.
  const TCase cases[] = {
      {KESTROVA_NO_PROCESS_HOOK, false, "Failed to find Process entrypoint in %s\n"},
      {KESTROVA_NO_PROCESS_HOOK, true, "Failed to find Process entrypoint in %s\n"},
      {KESTROVA_PROCESS_ONLY_HOOK, true, "Failed to find Configure entrypoint in %s\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Module) + (c.WithArguments ? " with arguments" : ""));
    const int result = c.WithArguments ? Add(Head, {c.Module, "option"}) : Add(Head, {c.Module});
    EXPECT_EQ(result, HookBadArguments);
    char expected[1024];
    std::snprintf(expected, sizeof expected, c.Format, c.Module);
    EXPECT_EQ(OnlyLogLine(), expected);
    EXPECT_EQ(Head.Next, nullptr);
  }
  // This counter is 0 both when the module is not mapped and when its Configure never ran, so
  // either way no Configure call took place.
  EXPECT_EQ(ModuleCounter(KESTROVA_NO_PROCESS_HOOK, "NoProcessHookConfigures"), 0)
      << "Configure is not called for a module that cannot process";
}

TEST_F(FrameHookTest, ModuleWithoutConfigureIsAcceptedWithoutArguments) {
  EXPECT_EQ(Add(Head, {KESTROVA_PROCESS_ONLY_HOOK}), HookAdded);
  EXPECT_TRUE(TLogCapture::Take().empty());
  ASSERT_NE(Head.Next, nullptr);
  // A Process-only entry keeps a null Configure, Release and Context.
  EXPECT_EQ(Head.Next->Configure, nullptr);
  EXPECT_NE(Head.Next->Process, nullptr);
  EXPECT_EQ(Head.Next->Release, nullptr);
  EXPECT_EQ(Head.Next->Context, nullptr);
}

TEST_F(FrameHookTest, ConfigureGetsTheArgumentsWithTheModuleFirst) {
  // The counters live in the module for the whole process and may carry counts from earlier tests,
  // so each check is made relative to the value read here.
  const int configures = CountingConfigures();
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK, "size=4", "two words"}), HookAdded);
  EXPECT_EQ(CountingConfigures(), configures + 1);
  ASSERT_NE(Head.Next, nullptr);
  const TCountingContext* context = CountingContext(Head.Next);
  ASSERT_NE(context, nullptr) << "Configure set the entry's own Context";
  // Argc counts the module path as argv[0].
  EXPECT_EQ(context->Argc, 3);
  EXPECT_STREQ(context->Argv[0], KESTROVA_COUNTING_HOOK);
  EXPECT_STREQ(context->Argv[1], "size=4");
  EXPECT_STREQ(context->Argv[2], "two words");

  // Configure is called whenever present, also with the module file alone.
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK}), HookAdded);
  EXPECT_EQ(CountingConfigures(), configures + 2);
  ASSERT_NE(Head.Next->Next, nullptr);
  EXPECT_EQ(CountingContext(Head.Next->Next)->Argc, 1);
}

TEST_F(FrameHookTest, FailingConfigureLeavesTheChainAlone) {
  ASSERT_EQ(Add(Head, {KESTROVA_PROCESS_ONLY_HOOK}), HookAdded);
  const int configures = CountingConfigures();

  // The "fail" argument makes the counting Configure return 1, yet Configure still counts as
  // called.
  EXPECT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK, "fail"}), HookConfigureFailed);
  EXPECT_EQ(OnlyLogLine(), std::string("Failed to Configure ") + KESTROVA_COUNTING_HOOK + "\n");
  EXPECT_EQ(CountingConfigures(), configures + 1);
  // Only the earlier Process-only entry remains.
  EXPECT_EQ(ChainLength(Head), 1);
  EXPECT_EQ(Head.Next->Next, nullptr);
}

TEST_F(FrameHookTest, TwoJobsShareOneLoadWithTheirOwnContexts) {
  const int configures = CountingConfigures();
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK, "job=1"}), HookAdded);
  ASSERT_EQ(Add(OtherHead, {KESTROVA_COUNTING_HOOK, "job=2"}), HookAdded);

  // The load constructor runs only when the module is mapped, and a second load of a mapped module
  // does not map it again.
  EXPECT_EQ(CountingLoads(), 1) << "the module is mapped once for the process";
  EXPECT_EQ(CountingConfigures(), configures + 2);
  ASSERT_EQ(ChainLength(Head), 1);
  ASSERT_EQ(ChainLength(OtherHead), 1);
  const TCountingContext* first = CountingContext(Head.Next);
  const TCountingContext* second = CountingContext(OtherHead.Next);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first->Argv[1], "job=1");
  EXPECT_STREQ(second->Argv[1], "job=2");

  // The later test reads trace[0] as the number of markers appended and the bytes after it as the
  // markers in order.
  std::array<uint8_t, 16> trace{};
  THookPicture picture{{trace.data()}, {16}};
  // Starting from OtherHead.Next runs only the second job's chain.
  ProcessFrameHooks(OtherHead.Next, &picture, 0, 0, 2, 2);
  EXPECT_EQ(first->ProcessCalls, 0);
  EXPECT_EQ(second->ProcessCalls, 1);
}

TEST_F(FrameHookTest, ProcessRunsTheChainInOrderWithThePicture) {
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK}), HookAdded);
  ASSERT_EQ(Add(Head, {KESTROVA_PROCESS_ONLY_HOOK}), HookAdded);
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK}), HookAdded);
  ASSERT_EQ(ChainLength(Head), 3);
  const TCountingContext* first = CountingContext(Head.Next);
  const TCountingContext* last = CountingContext(Head.Next->Next->Next);
  ASSERT_NE(first->Marker, last->Marker);

  std::array<uint8_t, 16> trace{};
  THookPicture picture{{trace.data()}, {16}};
  // A pts above 32 bits shows that the value passes through the chain untruncated.
  const int64_t pts = 5'000'000'123LL;  // past 32 bits
  // ProcessFrameHooks takes pts, then height 240, then width 320. The checks below show that
  // Process receives them in its own order, with width before height.
  ProcessFrameHooks(Head.Next, &picture, AV_PIX_FMT_YUV420P, pts, 240, 320);
  ProcessFrameHooks(Head.Next, &picture, AV_PIX_FMT_YUV420P, pts, 240, 320);

  // Each run goes through the chain in order: the first counting hook's marker, the Process-only
  // hook's 'P', then the last counting hook's marker.
  const std::string expected = {first->Marker, 'P', last->Marker, first->Marker, 'P', last->Marker};
  EXPECT_EQ(trace[0], 6);
  EXPECT_EQ(std::string(trace.begin() + 1, trace.begin() + 7), expected);
  for (const TCountingContext* context : {first, last}) {
    EXPECT_EQ(context->ProcessCalls, 2);
    EXPECT_EQ(context->LastPicture, &picture);
    EXPECT_EQ(context->LastPixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(context->LastWidth, 320);
    EXPECT_EQ(context->LastHeight, 240);
    EXPECT_EQ(context->LastPts, pts);
  }
}

TEST_F(FrameHookTest, ReleaseCallsEachReleaseAndEmptiesTheChain) {
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK}), HookAdded);
  ASSERT_EQ(Add(Head, {KESTROVA_PROCESS_ONLY_HOOK}), HookAdded);
  ASSERT_EQ(Add(Head, {KESTROVA_COUNTING_HOOK}), HookAdded);
  const int releases = CountingReleases();

  ReleaseFrameHooks(&Head);
  // Only the two counting entries have a Release; the Process-only entry has none.
  EXPECT_EQ(CountingReleases(), releases + 2);
  EXPECT_EQ(Head.Next, nullptr);

  // The head takes a new chain afterwards.
  ASSERT_EQ(Add(Head, {KESTROVA_PROCESS_ONLY_HOOK}), HookAdded);
  // After a release the same head takes a new chain.
  EXPECT_EQ(ChainLength(Head), 1);
}

}  // namespace
