// kestrova-mutate-profiles FOLDER [CASES]: damaged copies of the seed clips
// that have pictures, each converted by the command line on every offered
// profile, and every "Done" output opened again: the stream the profile is
// for (its pictures, or its sound for a sound profile) must be in it and
// decode wherever the damaged input still declares such a stream. A bounded run to measure, not a test of the suite: CASES damaged
// copies per clip (default 4), from the mutation test's fixed seed.
//
// Prints the counts per result and every "Done" output that lacks its main
// stream; exits 1 when there is one.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "Mutator.h"
#include "ProfileChoice.h"
#include "SeedClips.h"

namespace {

namespace fs = std::filesystem;

// The command line on Files with Profile into Folder, run to its end (an
// hour at the most: a hung run is told and killed).
fixtures::TChildEnd Convert(int profile, const std::vector<std::string>& files, const std::string& folder) {
  std::vector<std::string> argv{
      KESTROVA_CLI, "--json", "--codec-threads", "1", "--overwrite", "-p", std::to_string(profile), "-o", folder};
  argv.insert(argv.end(), files.begin(), files.end());
  const fixtures::TChildEnd end =
      fixtures::RunChild(argv, {.Err = fixtures::TStream::Discard()}, std::chrono::hours(1));
  if (!end.Problem.empty()) std::printf("profile %d: %s\n", profile, end.Problem.c_str());
  return end;
}

bool HasDecoded(const fixtures::TMediaReport& report, bool video) {
  const fixtures::TStreamReport* stream = video ? report.Video() : report.Audio();
  return stream && (video ? stream->DecodedFrames : stream->DecodedSamples) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrova-mutate-profiles FOLDER [CASES]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int cases = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  fs::create_directories(folder + "/in");
  fs::create_directories(folder + "/seeds");
  const std::vector<std::string> seeds = fuzzing::MakeSeedClips(folder + "/seeds");

  // The clean clips with pictures, then their damaged copies.
  std::vector<std::string> inputs;
  for (uint32_t c = 0; c < seeds.size(); ++c) {
    if (!fixtures::InspectMedia(seeds[c], false).Video()) continue;
    const std::string clean = fuzzing::ReadAll(seeds[c]);
    const fs::path seed(seeds[c]);
    inputs.push_back(seeds[c]);
    for (int i = 0; i < cases; ++i) {
      const fuzzing::TMutation mutation =
          fuzzing::TMutator(c, uint32_t(i)).Apply(fuzzing::TKind(i % fuzzing::KindCount), clean);
      const std::string path = folder + "/in/" + seed.stem().string() + "-" + std::to_string(i) +
                               seed.extension().string();
      fuzzing::WriteAll(path, mutation.Bytes);
      inputs.push_back(path);
    }
  }

  std::map<std::string, int> counts;
  std::vector<std::string> missing;
  int conversions = 0;
  for (const TOfferedProfile& profile : OfferedProfiles()) {
    const std::string out = folder + "/out-" + std::to_string(profile.Position);
    fs::create_directories(out);
    const fixtures::TChildEnd run = Convert(profile.Position, inputs, out);
    const int status = run.ShellStatus();
    const std::string& text = run.Out;
    if (status > 3) std::printf("profile %d ended with status %d\n", profile.Position, status);
    // The profile's main stream: pictures when a clean clip's output has them.
    bool videoProfile = false;
    std::vector<nlohmann::json> done;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const nlohmann::json event = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      if (!event.is_object() || event.value("event", "") != "done") continue;
      done.push_back(event);
      if (event["result"] == "Done" && event["input"].get<std::string>().find("/seeds/") != std::string::npos)
        videoProfile = videoProfile || HasDecoded(fixtures::InspectMedia(event["written"]), true);
    }
    for (const nlohmann::json& event : done) {
      ++conversions;
      const std::string result = event["result"];
      const bool warned = !event["warnings"].empty();
      ++counts[result + (result == "Done" && warned ? " with warnings" : "")];
      if (result != "Done") continue;
      // Damage can take a stream away altogether (a track's handler
      // spoiled): what the input no longer declares, no output owes.
      const fixtures::TMediaReport input = fixtures::InspectMedia(event["input"], false);
      if (!(videoProfile ? input.Video() : input.Audio())) {
        ++counts["Done, the input declaring no " + std::string(videoProfile ? "video" : "audio")];
        continue;
      }
      const fixtures::TMediaReport report = fixtures::InspectMedia(event["written"]);
      if (!HasDecoded(report, videoProfile))
        missing.push_back(std::to_string(profile.Position) + " " + std::string(profile.Name) + ": " +
                          event["input"].get<std::string>() + " -> " + event["written"].get<std::string>());
    }
    fs::remove_all(out);
  }
  std::printf("%d conversions of %zu inputs on %zu profiles\n", conversions, inputs.size(), OfferedProfiles().size());
  for (const auto& [result, count] : counts) std::printf("  %5d  %s\n", count, result.c_str());
  std::printf("%zu Done outputs without the profile's main stream\n", missing.size());
  for (const std::string& line : missing) std::printf("  %s\n", line.c_str());
  return missing.empty() ? 0 : 1;
}
