// README's recipes for a large collection, run exactly as README shows them:
// on one machine with --jobs, and on several against a real OpenSSH server
// that the test starts on 127.0.0.1 (a free port, its own host key, a user
// key made for it, a configuration of its own; no system service is
// touched) and this machine, with a shared folder, with relative and with
// absolute paths, and with the inputs copied to the machine that converts
// them. The files have the names real collections have: blanks, quotes, a
// leading "-", accents and bytes that are not UTF-8. Every output is opened
// again, the log tells how each file ended, a rerun converts nothing more,
// and a copied batch stopped with Ctrl-C leaves nothing on the machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

  // The server's sessions make their temporary folders here.
  std::string RemoteTemp() const { return FFolder + "/remote-tmp"; }
  // A folder with an "ssh" that reaches the server with the test's client
  // configuration, to put first on a recipe's search path; it notes each
  // machine it is asked for in ssh.hosts beside it.
  std::string SshFolder() const { return FFolder + "/bin"; }
  std::string SshHosts() const { return FFolder + "/ssh.hosts"; }

  ~TSshServer() {
    if (!FServer) return;
    RunProgram("ssh", {"-F", ClientConfig(), "-O", "exit", kNode}, {}, {}, 10);  // the shared connection
    FServer->Signal(SIGTERM);
    FServer->Finish(std::chrono::seconds(30));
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
    fs::create_directory(RemoteTemp());
    fs::create_directory(SshFolder());
    const TCliRun client = RunProgram("sh", {"-c", "command -v ssh"});
    std::ofstream(SshFolder() + "/ssh") << "#!/bin/sh\nfor word; do case $word in -*) ;; *) echo \"$word\" >> '"
                                        << SshHosts() << "'; break ;; esac; done\nexec '"
                                        << client.Out.substr(0, client.Out.find('\n')) << "' -F '" << ClientConfig()
                                        << "' \"$@\"\n";
    fs::permissions(SshFolder() + "/ssh", fs::perms::owner_all);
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
        << "SetEnv PATH=" << fs::path(KESTROVA_CLI).parent_path().string() << ":/usr/local/bin:/usr/bin:/bin TMPDIR="
        << RemoteTemp() << "\n";
    // One shared connection: each job's copies and command go through it.
    std::ofstream(ClientConfig()) << "Host " << kNode << "\n  HostName 127.0.0.1\n  Port " << port << "\n  User "
                                  << user->pw_name << "\n  IdentityFile " << FFolder << "/user_key\n"
                                  << "  IdentitiesOnly yes\n  UserKnownHostsFile " << FFolder << "/known_hosts\n"
                                  << "  StrictHostKeyChecking accept-new\n  BatchMode yes\n  LogLevel ERROR\n"
                                  << "  ControlMaster auto\n  ControlPath " << FFolder << "/connection-%C\n"
                                  << "  ControlPersist 60\n";

    FServer.emplace(std::vector<std::string>{sshd, "-D", "-e", "-f", FFolder + "/sshd_config"},
                    fixtures::TChildOptions{.Out = {}, .Err = fixtures::TStream::ToFile(FFolder + "/sshd.log")});
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (!FServer->Running()) {
        const std::string problem = FServer->Problem();
        FServer.reset();
        return problem.empty() ? "sshd ended at once: " + ReadText(FFolder + "/sshd.log") : "sshd: " + problem;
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
  std::optional<fixtures::TChildProcess> FServer;
};

// Four clips and a file that is no media, in Work/in, named as files of
// real collections are: a leading "-", blanks and both quotes, accents, a
// byte of another encoding (Latin-1), an input that is itself an .mp4.
class CollectionTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Work.File("in"));
    for (const char* name : {"-lead.avi", "sp ace 'q\" $(x).mp4", "caf\u00e9 na\u00efve.mkv", "lat\xe9n.avi"}) {
      fixtures::TClipSpec spec;
      spec.FileName = std::string("in/") + name;
      spec.DurationSeconds = 1.0;
      spec.Width = 160;
      spec.Height = 120;
      Inputs.push_back(fixtures::MakeClip(Work.Path(), spec));
    }
    Bad = fixtures::MakeTextFile(Work.File("in"), "-bad.avi");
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

  // Every good input (but those of Missing) converted into Out (a playable
  // MPEG-4 file with AAC sound, the profile's, not the input's), the job
  // log beside them and nothing else; the job log says each good file ended
  // 0, the bad one 1 and those of Missing otherwise, none by a signal. The
  // hosts that ran a job.
  std::set<std::string> ExpectConverted(const std::string& out, const std::vector<std::string>& list,
                                        const std::set<std::string>& missing = {}) {
    std::set<std::string> expected{"convert.joblog"}, found, hosts;
    for (const std::string& input : Inputs) {
      if (missing.count(fs::path(input).filename())) continue;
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
      const int exit = missing.count(fs::path(input).filename()) ? -1 : input.ends_with("-bad.avi") ? 1 : 0;
      if (exit < 0) {
        EXPECT_NE(job.Exit, 0) << input << " on " << job.Host;
      } else {
        EXPECT_EQ(job.Exit, exit) << input << " on " << job.Host;
      }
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
  std::string Bad;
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
  const std::string files = std::to_string(list.size()) + " files: ";
  EXPECT_NE(log.find(files + std::to_string(Inputs.size()) + " done, 1 failed, 0 stopped, exit status 1"),
            std::string::npos)
      << log;

  // As if the run had been stopped before the last file: only that one is
  // converted again.
  const std::string lost = out + "/" + fs::path(Inputs.back()).stem().string() + ".mp4";
  fs::remove(lost);
  const auto kept = fs::last_write_time(out + "/" + fs::path(Inputs[0]).stem().string() + ".mp4");
  const TCliRun again = RunRecipe("batch recipe: one machine", Work.Path(), out, list);
  EXPECT_EQ(again.Status, 1) << again.Out << again.Err;
  EXPECT_NE(again.Out.find(files + "1 done, 1 failed, " + std::to_string(Inputs.size() - 1) + " skipped, 0 stopped"),
            std::string::npos)
      << again.Out;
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

  // The recipe's environment with NODES set: parallel's ssh and the
  // recipe's own reach the test's server.
  std::vector<std::string> OnNodes(const std::string& nodes) const {
    return {"NODES=" + nodes, "PARALLEL_SSH=ssh -F " + Server.ClientConfig(),
            "PATH=" + Server.SshFolder() + ":" + fs::path(KESTROVA_CLI).parent_path().string() + ":" +
                std::getenv("PATH")};
  }

  TCliRun RunOn(const std::string& nodes, const std::string& mark, const std::string& dir, const std::string& outFolder,
                const std::vector<std::string>& list) const {
    return RunRecipe(mark, dir, outFolder, list, OnNodes(nodes));
  }

  // What the server's sessions left in their temporary folder.
  std::vector<std::string> LeftOnTheServer() const {
    std::vector<std::string> left;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(Server.RemoteTemp(), error); !error && entry != fs::end(entry);
         entry.increment(error))
      left.push_back(entry->path());
    return left;
  }

  fixtures::TTempFolder ServerFolder;
  TSshServer Server{ServerFolder.Path()};
};

// A shared folder: the jobs run on the server and here, in the same folder,
// with the paths of the list and OUT relative to it (bare names in the
// inputs' own folder, one with a leading "-") or absolute.
TEST_F(SeveralMachinesTest, SharedFolderRecipeWithRelativeAndAbsolutePaths) {
  std::vector<std::string> list;
  for (const std::string& input : Inputs) list.push_back(fs::path(input).filename());
  list.push_back(fs::path(Bad).filename());
  const std::string nodes = std::string("1/") + kNode + ",1/:";

  const TCliRun first = RunOn(nodes, "batch recipe: shared folder", Work.File("in"), "../out", list);
  EXPECT_EQ(first.Status, 1) << "parallel counts the failed jobs\n" << first.Out << first.Err;
  const std::set<std::string> hosts = ExpectConverted(Work.File("out"), list);
  EXPECT_TRUE(hosts.count(kNode) && hosts.count(":")) << "jobs ran on " << testing::PrintToString(hosts);

  // Again: every output is there, so every good file is skipped wherever it runs.
  const auto written = Written(Work.File("out"));
  const TCliRun again = RunOn(nodes, "batch recipe: shared folder", Work.File("in"), "../out", list);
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
// relative and absolute paths. An output that cannot come back fails its
// job, and a rerun (by the job log) brings it; outputs that came back are
// never converted again, even when the job log lost their lines.
TEST_F(SeveralMachinesTest, CopiedRecipeBringsEveryOutputBackAndLeavesNothingThere) {
  std::vector<std::string> list = Relative(Inputs);
  list[1] = Inputs[1];  // absolute
  list.push_back(Bad);
  const std::string nodes = std::string("2/") + kNode;
  // The hidden name the output of the first file comes back under is a
  // folder: that output cannot come back.
  const std::string lead = fs::path(Inputs[0]).filename();
  const std::string blocked = Work.File("out/.-lead.mp4.part");
  fs::create_directories(blocked + "/x");

  const TCliRun first = RunOn(nodes, "batch recipe: copied", Work.Path(), "out", list);
  EXPECT_EQ(first.Status, 2) << "the bad file and the one that did not come back\n" << first.Out << first.Err;
  fs::remove_all(blocked);
  ExpectConverted(Work.File("out"), list, {lead});
  // The jobs run here and reach the server for each file.
  std::ifstream hosts(Server.SshHosts());
  size_t reached = 0;
  for (std::string host; std::getline(hosts, host); ++reached) EXPECT_EQ(host, kNode);
  EXPECT_GE(reached, 3 * list.size());
  // Nothing of this run stays in the server's working folders.
  EXPECT_EQ(LeftOnTheServer(), std::vector<std::string>());

  // The rerun goes by the job log: the file that did not come back and the
  // bad one run again, the others are not converted again.
  const auto written = Written(Work.File("out"));
  const size_t logged = ReadText(Work.File("out/convert.joblog")).size();
  const TCliRun again = RunOn(nodes, "batch recipe: copied", Work.Path(), "out", list);
  EXPECT_EQ(again.Status, 1) << again.Out << again.Err;
  ExpectConverted(Work.File("out"), list);
  for (const auto& [name, time] : written) EXPECT_EQ(Written(Work.File("out")).at(name), time) << name;
  std::istringstream added(ReadText(Work.File("out/convert.joblog")).substr(logged));
  std::set<std::string> rerun;
  for (std::string line; std::getline(added, line);) rerun.insert(line.substr(0, line.find('\t')));
  EXPECT_EQ(rerun, (std::set<std::string>{"1", std::to_string(list.size())}));

  // As if the batch had been stopped after the outputs came back and before
  // the job log got their lines: nothing is converted again.
  const auto all = Written(Work.File("out"));
  std::ofstream(Work.File("out/convert.joblog"), std::ios::trunc)
      << "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
  const TCliRun lost = RunOn(nodes, "batch recipe: copied", Work.Path(), "out", list);
  EXPECT_EQ(lost.Status, 1) << lost.Out << lost.Err;
  EXPECT_EQ(Written(Work.File("out")), all);
  EXPECT_EQ(LeftOnTheServer(), std::vector<std::string>());
}

// Ctrl-C while files convert on the server: the conversions there stop,
// their working folders go, nothing half-copied stays in OUT; run again,
// the batch converts what was not finished and nothing that was.
TEST_F(SeveralMachinesTest, CopiedRecipeStoppedWithCtrlCLeavesNothingThere) {
  std::vector<std::string> list = Relative(Inputs);
  for (const char* name : {"long one.avi", "-long two.avi"}) {
    fixtures::TClipSpec spec;
    spec.FileName = std::string("in/") + name;
    spec.DurationSeconds = 12.0;
    spec.Width = 640;
    spec.Height = 480;
    list.push_back(fs::relative(fixtures::MakeClip(Work.Path(), spec), Work.Path()));
  }
  const std::string recipe = ReadmeBlock("batch recipe: copied");
  ASSERT_NE(recipe.find("kestrova-cli "), std::string::npos);
  std::ofstream(Work.File("list.txt")) << [&] {
    std::string text;
    for (const std::string& path : list) text += path + "\n";
    return text;
  }();
  std::vector<std::string> run{"env", "OUT=out", "LIST=" + Work.File("list.txt")};
  for (const std::string& variable : OnNodes(std::string("2/") + kNode)) run.push_back(variable);
  run.insert(run.end(), {"bash", "-c", recipe});

  // Ctrl-C once a long file has begun to be written on the server.
  const int stopped = RunInterrupted(run, Work.Path(), [&] {
    for (const std::string& left : LeftOnTheServer())
      if (std::error_code gone; left.find("/out/.in.kestrova-partial") != std::string::npos &&
                                fs::file_size(left, gone) > 0 && !gone)
        return true;
    return false;
  });
  ASSERT_GE(stopped, 0) << "the batch ended before it could be interrupted";
  // The stopped conversions end by themselves on the server: a moment to
  // finalise, then their folders are gone.
  for (int turn = 0; turn < 300 && !LeftOnTheServer().empty(); ++turn)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(LeftOnTheServer(), std::vector<std::string>());
  std::map<std::string, fs::file_time_type> finished;
  for (const auto& entry : fs::directory_iterator(Work.File("out"))) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "convert.joblog" || (name.ends_with(".mp4") && !name.starts_with("."))) << name;
    if (name.ends_with(".mp4")) finished[name] = entry.last_write_time();
  }
  ASSERT_LT(finished.size(), Inputs.size() + 2) << "nothing was left to resume";

  // Run again: the rest is converted, what came back is not.
  run.erase(run.begin());
  const TCliRun again = RunProgram("env", run, {}, Work.Path(), 240);
  EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
  for (const std::string& path : list) {
    const std::string name = fs::path(path).stem().string() + ".mp4";
    SCOPED_TRACE(name);
    const fixtures::TMediaReport report = fixtures::InspectMedia(Work.File("out/" + name));
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_NEAR(report.DurationSeconds, name.find("long") != std::string::npos ? 12.0 : 1.0, 0.3);
    if (finished.count(name)) {
      EXPECT_EQ(fs::last_write_time(Work.File("out/" + name)), finished[name]) << "converted again";
    }
  }
  EXPECT_EQ(LeftOnTheServer(), std::vector<std::string>());
}

}  // namespace
