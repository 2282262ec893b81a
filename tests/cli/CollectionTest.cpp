// README's recipes for a large collection, run exactly as README shows them:
// on one machine with --jobs, and on several against a real OpenSSH server
// that the test starts on 127.0.0.1 (a free port, its own host key, a user
// key made for it, a configuration of its own; no system service is
// touched) and this machine, with a shared folder, with relative and with
// absolute paths, and with the inputs copied to the machine that converts
// them. Every output is opened again, the log tells how each file ended,
// and a rerun converts nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "CliRunner.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

const char* const kNode = "kestrova-node";

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The shell block after README's mark.
std::string ReadmeBlock(const std::string& mark) {
  const std::string text = ReadText(std::string(KESTROVA_SOURCE_DIR) + "/README.md");
  const size_t at = text.find("<!-- " + mark + " -->\n```sh\n");
  if (at == std::string::npos) return {};
  const size_t start = text.find('\n', text.find("```sh", at)) + 1;
  return text.substr(start, text.find("```\n", start) - start);
}

// The server's program by its full path, which it needs to start its
// connections; the system folder is often not on a user's search path.
std::string SshdProgram() {
  const TCliRun found = RunProgram("sh", {"-c", "command -v sshd"});
  if (found.Status == 0 && found.Out.starts_with("/")) return found.Out.substr(0, found.Out.find('\n'));
  return fs::exists("/usr/sbin/sshd") ? "/usr/sbin/sshd" : std::string();
}

// An OpenSSH server of the test's own, reached as kestrova-node through the
// client configuration it writes.
class TSshServer {
 public:
  explicit TSshServer(const std::string& folder) : FFolder(folder) { FProblem = Start(); }

  ~TSshServer() {
    if (FServer <= 0) return;
    RunProgram("ssh", {"-F", ClientConfig(), "-O", "exit", kNode}, {}, {}, 10);  // the shared connection
    kill(FServer, SIGTERM);
    waitpid(FServer, nullptr, 0);
  }

  // Why the server could not be used; empty when it runs.
  const std::string& Problem() const { return FProblem; }
  std::string ClientConfig() const { return FFolder + "/ssh_config"; }

 private:
  std::string Start() {
    const std::string sshd = SshdProgram();
    for (const char* tool : {"ssh", "ssh-keygen", "rsync", "parallel"})
      if (!OnPath(tool) || sshd.empty())
        return std::string(sshd.empty() ? "sshd" : tool) +
               " is not installed (scripts/common.sh installs openssh-server, rsync and parallel)";
    // The server run by root needs its privilege separation folder, which
    // only a started system service would have made.
    if (geteuid() == 0 && !fs::exists("/run/sshd") && mkdir("/run/sshd", 0755) != 0)
      return "cannot make /run/sshd for the server: " + std::string(std::strerror(errno));
    for (const char* key : {"host_key", "user_key"}) {
      const TCliRun made =
          RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "kestrova-test", "-f", FFolder + "/" + key});
      if (made.Status != 0) return "ssh-keygen: " + made.Err;
    }
    fs::copy_file(FFolder + "/user_key.pub", FFolder + "/authorized_keys");
    const passwd* user = getpwuid(geteuid());
    if (!user) return "no name for this user";
    const int port = FreePort();
    if (port <= 0) return "no free port on 127.0.0.1";

    // The programs of this build come first on the search path of a session,
    // as if kestrova-cli were installed there.
    std::ofstream(FFolder + "/sshd_config")
        << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << FFolder << "/host_key\n"
        << "AuthorizedKeysFile " << FFolder << "/authorized_keys\nPidFile " << FFolder << "/sshd.pid\n"
        << "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "PermitRootLogin prohibit-password\nAllowUsers " << user->pw_name << "\n"
        << "SetEnv PATH=" << fs::path(KESTROVA_CLI).parent_path().string() << ":/usr/local/bin:/usr/bin:/bin\n";
    // One shared connection: each job's copies and command go through it.
    std::ofstream(ClientConfig()) << "Host " << kNode << "\n  HostName 127.0.0.1\n  Port " << port << "\n  User "
                                  << user->pw_name << "\n  IdentityFile " << FFolder << "/user_key\n"
                                  << "  IdentitiesOnly yes\n  UserKnownHostsFile " << FFolder << "/known_hosts\n"
                                  << "  StrictHostKeyChecking accept-new\n  BatchMode yes\n  LogLevel ERROR\n"
                                  << "  ControlMaster auto\n  ControlPath " << FFolder << "/connection-%C\n"
                                  << "  ControlPersist 60\n";

    FServer = fork();
    if (FServer == 0) {
      const int log = open((FFolder + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
      const std::string config = FFolder + "/sshd_config";
      execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", config.c_str(), nullptr);
      _exit(127);
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (waitpid(FServer, nullptr, WNOHANG) == FServer) {
        FServer = -1;
        return "sshd ended at once: " + ReadText(FFolder + "/sshd.log");
      }
      if (RunProgram("ssh", {"-F", ClientConfig(), kNode, "true"}, {}, {}, 10).Status == 0) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "no login to sshd on 127.0.0.1:" + std::to_string(port) + ": " + ReadText(FFolder + "/sshd.log");
  }

  static int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(probe);
    return port;
  }

  std::string FFolder;
  std::string FProblem;
  pid_t FServer = -1;
};

// Three clips and a file that is no media, in Work/in.
class CollectionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Named after the folder, so that leftovers of this run are found by name.
    Tag = fs::path(Work.Path()).filename().string();
    fs::create_directory(Work.File("in"));
    for (const char* name : {"a.avi", "b.mp4", "c.mkv"}) {
      fixtures::TClipSpec spec;
      spec.FileName = "in/" + Tag + "-" + name;
      spec.DurationSeconds = 1.0;
      spec.Width = 160;
      spec.Height = 120;
      Inputs.push_back(fixtures::MakeClip(Work.Path(), spec));
    }
    Bad = fixtures::MakeTextFile(Work.File("in"), Tag + "-bad.avi");
  }

  // The recipe's block run by bash in Dir with OUT and LIST set (and the
  // Extra variables), the built kestrova-cli on the search path.
  TCliRun RunRecipe(const std::string& mark, const std::string& dir, const std::string& outFolder,
                    const std::vector<std::string>& list, const std::vector<std::string>& extra = {}) const {
    const std::string recipe = ReadmeBlock(mark);
    EXPECT_NE(recipe.find("kestrova-cli "), std::string::npos) << "no recipe \"" << mark << "\" in README.md";
    std::ofstream listFile(Work.File("list.txt"));
    for (const std::string& path : list) listFile << path << "\n";
    listFile.close();
    std::vector<std::string> args{"OUT=" + outFolder, "LIST=" + Work.File("list.txt"),
                                  "PATH=" + fs::path(KESTROVA_CLI).parent_path().string() + ":" + std::getenv("PATH")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"bash", "-c", recipe});
    return RunProgram("env", args, {}, dir, 240);
  }

  // Every good input converted into Out (a playable MPEG-4 file with AAC
  // sound, the profile's, not the input's), the job log beside them and
  // nothing else; the job log says each good file ended 0 and the bad one
  // 1, none by a signal. The hosts that ran a job.
  std::set<std::string> ExpectConverted(const std::string& out, const std::vector<std::string>& list) {
    std::set<std::string> expected{"convert.joblog"}, found, hosts;
    for (const std::string& input : Inputs) {
      const std::string name = fs::path(input).stem().string() + ".mp4";
      expected.insert(name);
      const fixtures::TMediaReport report = fixtures::InspectMedia(out + "/" + name);
      EXPECT_TRUE(report.Opened) << name << ": " << report.Error;
      if (!report.Video() || !report.Audio()) {
        ADD_FAILURE() << name << " lacks its video or its sound";
        continue;
      }
      EXPECT_EQ(report.Video()->Codec, "mpeg4") << name;
      EXPECT_EQ(report.Audio()->Codec, "aac") << name;
      EXPECT_GT(report.Video()->DecodedFrames, 0) << name;
      EXPECT_EQ(report.Video()->DecodeErrors, 0) << name;
      EXPECT_NEAR(report.DurationSeconds, 1.0, 0.3) << name;
    }
    for (const auto& entry : fs::directory_iterator(out)) found.insert(entry.path().filename());
    EXPECT_EQ(found, expected);
    // The last line of each job.
    std::map<int, TJobLogLine> jobs;
    for (const TJobLogLine& line : ReadJobLog(out + "/convert.joblog")) jobs[line.Seq] = line;
    EXPECT_EQ(jobs.size(), list.size());
    for (const auto& [seq, job] : jobs) {
      const std::string& input = list.at(static_cast<size_t>(seq - 1));
      EXPECT_EQ(job.Exit, input.ends_with("-bad.avi") ? 1 : 0) << input << " on " << job.Host;
      EXPECT_EQ(job.Signal, 0) << input;
      hosts.insert(job.Host);
    }
    return hosts;
  }

  static std::map<std::string, fs::file_time_type> Written(const std::string& out) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".mp4") times[entry.path().filename()] = entry.last_write_time();
    return times;
  }

  std::vector<std::string> Relative(const std::vector<std::string>& paths) const {
    std::vector<std::string> relative;
    for (const std::string& path : paths) relative.push_back(fs::relative(path, Work.Path()).string());
    return relative;
  }

  fixtures::TTempFolder Work, Elsewhere;
  std::string Tag, Bad;
  std::vector<std::string> Inputs;
};

// --jobs on this machine: the log file tells each file's end, and a run
// after an interruption converts only what is missing.
TEST_F(CollectionTest, OneMachineRecipeResumesAndLogsEveryFile) {
  std::vector<std::string> list = Inputs;
  list.push_back(Bad);
  const std::string out = Work.File("out");
  const TCliRun first = RunRecipe("batch recipe: one machine", Work.Path(), out, list);
  EXPECT_EQ(first.Status, 1) << first.Out << first.Err;
  const std::string log = ReadText(out + "/convert.log");
  for (const std::string& input : Inputs)
    EXPECT_NE(log.find("[" + input + "] Done -> " + out + "/" + fs::path(input).stem().string() + ".mp4"),
              std::string::npos)
        << log;
  EXPECT_NE(log.find("[" + Bad + "] Fail: "), std::string::npos) << log;
  EXPECT_NE(log.find("4 files: 3 done, 1 failed, 0 skipped, 0 stopped, exit status 1"), std::string::npos) << log;

  // As if the run had been stopped before the last file: only that one is
  // converted again.
  const std::string lost = out + "/" + fs::path(Inputs.back()).stem().string() + ".mp4";
  fs::remove(lost);
  const auto kept = fs::last_write_time(out + "/" + fs::path(Inputs[0]).stem().string() + ".mp4");
  const TCliRun again = RunRecipe("batch recipe: one machine", Work.Path(), out, list);
  EXPECT_EQ(again.Status, 1) << again.Out << again.Err;
  EXPECT_NE(again.Out.find("4 files: 1 done, 1 failed, 2 skipped, 0 stopped"), std::string::npos) << again.Out;
  EXPECT_EQ(fs::last_write_time(out + "/" + fs::path(Inputs[0]).stem().string() + ".mp4"), kept);
  const fixtures::TMediaReport report = fixtures::InspectMedia(lost);
  EXPECT_TRUE(report.Opened && report.Video() && report.Video()->DecodeErrors == 0) << lost << report.Error;
}

class SeveralMachinesTest : public CollectionTest {
 protected:
  void SetUp() override {
    if (!Server.Problem().empty()) GTEST_SKIP() << "no ssh server for the test: " << Server.Problem();
    CollectionTest::SetUp();
  }

  // The recipe with NODES set and parallel's ssh reaching the test's server.
  TCliRun RunOn(const std::string& nodes, const std::string& mark, const std::string& dir, const std::string& outFolder,
                const std::vector<std::string>& list) const {
    return RunRecipe(mark, dir, outFolder, list, {"NODES=" + nodes, "PARALLEL_SSH=ssh -F " + Server.ClientConfig()});
  }

  fixtures::TTempFolder ServerFolder;
  TSshServer Server{ServerFolder.Path()};
};

// A shared folder: the jobs run on the server and here, in the same folder,
// with the paths of the list and OUT relative to it or absolute.
TEST_F(SeveralMachinesTest, SharedFolderRecipeWithRelativeAndAbsolutePaths) {
  std::vector<std::string> list = Relative(Inputs);
  list.push_back(fs::relative(Bad, Work.Path()));
  const std::string nodes = std::string("1/") + kNode + ",1/:";

  const TCliRun first = RunOn(nodes, "batch recipe: shared folder", Work.Path(), "out", list);
  EXPECT_EQ(first.Status, 1) << "parallel counts the failed jobs\n" << first.Out << first.Err;
  const std::set<std::string> hosts = ExpectConverted(Work.File("out"), list);
  EXPECT_TRUE(hosts.count(kNode) && hosts.count(":")) << "jobs ran on " << testing::PrintToString(hosts);

  // Again: every output is there, so every good file is skipped wherever it runs.
  const auto written = Written(Work.File("out"));
  const TCliRun again = RunOn(nodes, "batch recipe: shared folder", Work.Path(), "out", list);
  EXPECT_EQ(again.Status, 1) << again.Out << again.Err;
  ExpectConverted(Work.File("out"), list);
  EXPECT_EQ(Written(Work.File("out")), written);
  size_t skipped = 0;
  for (size_t at = 0; (at = again.Out.find("1 file: 0 done, 0 failed, 1 skipped", at)) != std::string::npos; ++at)
    ++skipped;
  EXPECT_EQ(skipped, Inputs.size()) << again.Out;

  // Absolute paths from another folder, into an output folder that the
  // recipe makes.
  std::vector<std::string> absolute = Inputs;
  absolute.push_back(Bad);
  const TCliRun elsewhere =
      RunOn(nodes, "batch recipe: shared folder", Elsewhere.Path(), Work.File("made/out"), absolute);
  EXPECT_EQ(elsewhere.Status, 1) << elsewhere.Out << elsewhere.Err;
  ExpectConverted(Work.File("made/out"), absolute);
}

// No shared folder: each input is copied to the server, converted in a
// working folder there and its output copied back; an input that is itself
// an .mp4 must not come back in place of its output. The list mixes
// relative and absolute paths. A rerun goes by the job log.
TEST_F(SeveralMachinesTest, CopiedRecipeBringsEveryOutputBackAndLeavesNothingThere) {
  std::vector<std::string> list = Relative(Inputs);
  list[1] = Inputs[1];  // absolute
  list.push_back(Bad);
  const std::string nodes = std::string("2/") + kNode;

  const TCliRun first = RunOn(nodes, "batch recipe: copied", Work.Path(), "out", list);
  EXPECT_EQ(first.Status, 1) << first.Out << first.Err;
  EXPECT_EQ(ExpectConverted(Work.File("out"), list), std::set<std::string>{kNode});

  // Nothing of this run stays in the server's working folders.
  const fs::path working = fs::path(getpwuid(geteuid())->pw_dir) / ".parallel/tmp";
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(working, error); !error && entry != fs::end(entry);
       entry.increment(error))
    EXPECT_EQ(entry->path().filename().string().find(Tag), std::string::npos) << entry->path();

  const auto written = Written(Work.File("out"));
  const size_t logged = ReadText(Work.File("out/convert.joblog")).size();
  const TCliRun again = RunOn(nodes, "batch recipe: copied", Work.Path(), "out", list);
  EXPECT_EQ(again.Status, 1) << again.Out << again.Err;
  EXPECT_EQ(Written(Work.File("out")), written);
  // Only the bad file ran again: the lines the rerun added are its.
  std::istringstream added(ReadText(Work.File("out/convert.joblog")).substr(logged));
  int rerun = 0;
  for (std::string line; std::getline(added, line); ++rerun)
    EXPECT_TRUE(line.starts_with(std::to_string(list.size()) + "\t")) << line;
  EXPECT_GT(rerun, 0);
}

}  // namespace
