// Replays fuzz inputs without libFuzzer, for ctest and for looking at a corpus entry:
//   folvex_fuzz_replay [--show] FILE|DIRECTORY...
// Every check of the harness applies; a violation aborts with a description of the run. The runs
// take place under alarms like libFuzzer's, so that the replay holds the harness to the same
// surroundings as the fuzzer does.

#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void onAlarm(int) {}

// libFuzzer's timer, more often: SIGALRM every 250 microseconds, to a handler without SA_RESTART.
void raiseAlarms() {
  struct sigaction sa {};
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  const itimerval every{{0, 250}, {0, 250}};
  setitimer(ITIMER_REAL, &every, nullptr);
}

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  bool show = false;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) {
      show = true;
      continue;
    }
    if (!std::filesystem::exists(argv[i])) {
      std::fprintf(stderr, "folvex_fuzz_replay: %s does not exist\n", argv[i]);
      return 2;
    }
    const std::vector<std::filesystem::path> found = inputsUnder(argv[i]);
    files.insert(files.end(), found.begin(), found.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: folvex_fuzz_replay [--show] FILE|DIRECTORY...\n");
    return 2;
  }
  raiseAlarms();
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    if (show) {
      std::printf("%s\n%s", file.c_str(), folvex::fuzz::describeCase(data).c_str());
      std::fflush(stdout);
    }
    if (show) {
      std::printf("  exit status %d\n", folvex::fuzz::runCase(data));
    } else {
      LLVMFuzzerTestOneInput(data.data(), data.size());
    }
  }
  std::uint64_t declined = 0;
  for (const auto& [reason, n] : folvex::fuzz::casesDeclined()) {
    declined += n;
  }
  std::printf(
      "replayed %zu inputs, %llu not run (their output could exceed %llu MiB), %llu not run (the "
      "model declines them)\n",
      files.size(),
      static_cast<unsigned long long>(folvex::fuzz::casesNotRun()),
      static_cast<unsigned long long>(folvex::fuzz::kOutputCap >> 20),
      static_cast<unsigned long long>(declined));
  for (const auto& [reason, n] : folvex::fuzz::casesDeclined()) {
    std::printf("  %llu declined: %s\n", static_cast<unsigned long long>(n), reason.c_str());
  }
  return 0;
}
