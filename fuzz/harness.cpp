#include "fuzz/harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cli/driver.hpp"
#include "cli/fast_paths.hpp"
#include "dvi_in/dvi_format.hpp"
#include "fuzz/dvi_bytes.hpp"
#include "fuzz/model.hpp"
#include "fuzz/outcome.hpp"
#include "fuzz/output_check.hpp"
#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {
namespace {

// The page count t in the postamble; 0 when there is none.
std::uint64_t declaredPages(std::span<const std::uint8_t> file) {
  const std::optional<Trailer> t = findTrailer(file);
  const std::int64_t at = t ? t->postAt + post_field::pageCount : -1;
  if (at < 0 || !hasBytes(file, static_cast<std::uint64_t>(at), 2)) {
    return 0;
  }
  return bigEndian(file, static_cast<std::size_t>(at), 2);
}

}  // namespace

std::uint64_t outputBound(const FuzzCase& c) {
  // Each layout entry places any page at most once, and an entry takes at least one character,
  // counted generously here: every ',' or '-' may start one, every "(" may end one and start one.
  std::uint64_t entries = 1;
  for (const std::string& a : c.args) {
    if (a.empty() || a[0] == '/') {
      continue;  // a file name; options and values never hold a '/'
    }
    std::uint64_t n = 1;
    for (std::size_t k = 1; k < a.size(); ++k) {  // past the '-' of an option
      n += a[k] == ',' || a[k] == '-' ? 1U : a[k] == '(' ? 2U : 0U;
    }
    entries = std::max(entries, n);
  }
  entries = std::min<std::uint64_t>(entries, 32);
  // A placed page is at most the whole file plus its frame; fonts are defined once each.
  return declaredPages(c.file) * entries * (c.file.size() + 64) + 256 * 530 + 1024;
}

namespace {

std::uint64_t skippedCases = 0;
std::map<std::string, std::uint64_t> declinedCases;

void reportSkipped() {
  std::fprintf(stderr,
               "fuzz harness: %llu cases not run, their output could exceed %llu MiB\n",
               static_cast<unsigned long long>(skippedCases),
               static_cast<unsigned long long>(kOutputCap >> 20));
  for (const auto& [reason, n] : declinedCases) {
    std::fprintf(stderr,
                 "fuzz harness: %llu cases not run, the model declines them: %s\n",
                 static_cast<unsigned long long>(n),
                 reason.c_str());
  }
  // Under libFuzzer's fork mode each process has its own count; scripts/fuzz.sh adds them up.
  if (const char* path = std::getenv("FOLVEX_FUZZ_SKIPPED"); path != nullptr && *path != '\0') {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%llu\n", static_cast<unsigned long long>(skippedCases));
      for (const auto& [reason, n] : declinedCases) {
        std::fprintf(f, "%llu declined: %s\n", static_cast<unsigned long long>(n), reason.c_str());
      }
      std::fclose(f);
    }
  }
}

void countNotRun() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(reportSkipped);
  }
}

// Where the final output name leads; the FIFO for out.dvi named either way.
Destination destinationOf(const Prediction& p, const Paths& paths) {
  if (p.end == Prediction::End::kInformation) {
    return Destination::kStdout;
  }
  if (!p.pastCommandLine) {
    return Destination::kNowhere;
  }
  if (!p.output) {
    return Destination::kStdout;
  }
  if (*p.output == paths.output) {
    return Destination::kFifo;
  }
  if (*p.output == paths.full) {
    return Destination::kFull;
  }
  return fileBehind(*p.output, paths).empty() ? Destination::kNowhere : Destination::kFile;
}

// libFuzzer's timer raises SIGALRM every few seconds, and its handler lacks SA_RESTART: a write of
// the program that waits for room in the FIFO then fails with EINTR, and the run loses output
// for a reason no user of the program meets. Restarting such calls keeps the harness's own
// surroundings out of what it judges.
void restartCallsAfterAlarms() {
  struct sigaction sa {};
  if (sigaction(SIGALRM, nullptr, &sa) == 0 && (sa.sa_flags & SA_RESTART) == 0 &&
      sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
    sa.sa_flags |= SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
  }
}

// The standard output the run gets: the harness's own, which may refuse writes after a while.
struct StdoutSink {
  std::optional<std::size_t> failsAfter;
  std::size_t accepted = 0;
  bool refused = false;
  ByteSink pass;
};

}  // namespace

std::uint64_t casesNotRun() {
  return skippedCases;
}

const std::map<std::string, std::uint64_t>& casesDeclined() {
  return declinedCases;
}

namespace {

// One run of c, with the fast paths starting where fast says; none where the model declines to
// tell its output, which counts as a case not run when countDeclined.
std::optional<int> runOnce(FuzzCase& c, const FastPaths& fast, bool countDeclined) {
  Sandbox& box = sandbox();
  // Files on disk only for outputs of a size that costs little to write and read back.
  if (const std::vector<std::size_t> names = fileNameArgs(c.args);
      names.size() > 1 && !fileBehind(c.args[names.back()], box.paths).empty() &&
      outputBound(c) > kFileCap) {
    c.args[names.back()] = box.paths.output;
  }
  restartCallsAfterAlarms();
  const int freeFdBefore = lowestFreeFd();
  box.lay(c.file);

  std::vector<const char*> argv{"folvex"};
  bool usesFifo = false;
  for (const std::string& a : c.args) {
    argv.push_back(a.c_str());
    usesFifo = usesFifo || isFifoName(a, box.paths);
  }
  argv.push_back(nullptr);

  const Prediction p = predictRun(c, c.stdoutIsInput ? box.paths.input : "");
  if (!p.declined.empty()) {
    if (countDeclined) {
      countNotRun();
      ++declinedCases[p.declined];
    }
    return std::nullopt;
  }
  Outcome o;
  o.destination = destinationOf(p, box.paths);
  if (o.destination == Destination::kFile) {
    o.file = fileBehind(*p.output, box.paths);
  }
  const std::span<const std::uint8_t> head =
      c.file.first(std::min<std::size_t>(c.file.size(), pre_field::commentLength));
  const std::optional<Trailer> trailer = findTrailer(c.file);
  OutputCheck form(head, trailer ? trailer->id : kDviId);
  OutputMatch match(p.bytes);
  // Everything that reaches the destination is checked; anything elsewhere is only counted.
  const auto sinkFor = [&](Destination d) -> ByteSink {
    if (d != o.destination) {
      return [&o](std::span<const std::uint8_t> b) {
        o.strayBytes += static_cast<std::int64_t>(b.size());
      };
    }
    if (p.end == Prediction::End::kInformation) {
      return [&o](std::span<const std::uint8_t> b) {
        o.information.append(reinterpret_cast<const char*>(b.data()), b.size());
      };
    }
    return [&](std::span<const std::uint8_t> b) {
      o.outputBytes += static_cast<std::int64_t>(b.size());
      form.feed(b);
      match.feed(b);
    };
  };
  StdoutSink toStdout{
      c.stdoutIsInput ? std::nullopt : c.stdoutFailsAfter, 0, false, sinkFor(Destination::kStdout)};
  WriteSink stdoutWrite = [&toStdout](std::span<const std::uint8_t> b) {
    if (toStdout.refused ||
        (toStdout.failsAfter && toStdout.accepted + b.size() > *toStdout.failsAfter)) {
      toStdout.refused = true;
      return false;
    }
    toStdout.accepted += b.size();
    toStdout.pass(b);
    return true;
  };
  std::FILE* err = openCapture(o.err);
  std::FILE* out =
      c.stdoutIsInput ? std::fopen(box.paths.input.c_str(), "ab") : openSink(stdoutWrite);
  if (err == nullptr || out == nullptr) {
    std::perror("fuzz harness: streams");
    std::abort();
  }
  {
    std::unique_ptr<FifoReader> fifo;
    if (usesFifo) {
      fifo = std::make_unique<FifoReader>(box.paths.output, sinkFor(Destination::kFifo));
    }
    o.status =
        runMain(static_cast<int>(argv.size() - 1), argv.data(), out, err, Teardown::kFull, fast);
    std::fclose(out);
    std::fclose(err);
  }
  // A file the run wrote nothing to is judged by what it was before (see checkOutcome).
  if (o.destination == Destination::kFile && p.bytes) {
    const std::string bytes = readFileText(o.file);
    sinkFor(Destination::kFile)(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  o.refused = toStdout.refused && o.destination == Destination::kStdout;
  o.outputFailed = form.failed();
  o.outputVerdict = form.finish();
  o.modelVerdict = match.finish(!o.refused && o.destination != Destination::kFull);
  checkOutcome(c, p, o, box, freeFdBefore);
  return o.status;
}

}  // namespace

int runCase(std::span<const std::uint8_t> data) {
  FuzzCase c = decodeCase(data, sandbox().paths);
  if (outputBound(c) > kOutputCap) {
    countNotRun();
    ++skippedCases;
    return -1;
  }
  // Once as a user's run goes, once more with every fast path taken, which on inputs this small
  // none of them would be: helpers that walk a page a chunk, a map window of a few hundred
  // bytes, the page tables filled in halves; and once with none, the input read 64 bytes a time.
  const std::optional<int> status = runOnce(c, FastPaths{}, true);
  if (!status) {
    return -1;
  }
  runOnce(c, everyFastPath(), false);
  runOnce(c, readInSmallBlocks(), false);
  return *status;
}

std::string describeCase(std::span<const std::uint8_t> data) {
  const FuzzCase c = decodeCase(data, pathsIn("$DIR"));
  std::string text;
  for (const std::string& a : c.args) {
    text += "  [" + a + "]\n";
  }
  text += "  input: " + std::to_string(c.file.size()) + " bytes" +
          (c.stdoutIsInput ? ", standard output is the input\n" : "\n");
  if (c.stdoutFailsAfter && !c.stdoutIsInput) {
    text += "  standard output refuses writes after " + std::to_string(*c.stdoutFailsAfter) +
            " bytes\n";
  }
  if (outputBound(c) > kOutputCap) {
    text += "  not run: its output could exceed " + std::to_string(kOutputCap >> 20) + " MB\n";
  }
  return text;
}

}  // namespace folvex::fuzz
