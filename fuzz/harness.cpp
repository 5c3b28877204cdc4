#include "fuzz/harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "cli/driver.hpp"
#include "dvi_in/dvi_format.hpp"
#include "fuzz/dvi_bytes.hpp"
#include "fuzz/outcome.hpp"
#include "fuzz/output_check.hpp"
#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {
namespace {

// The page count t in the postamble; 0 when there is none.
std::uint64_t declaredPages(std::span<const std::uint8_t> file) {
  const std::optional<Trailer> t = findTrailer(file);
  if (!t || !hasBytes(file, t->postAt, post_field::fontDefs)) {
    return 0;
  }
  return bigEndian(file, t->postAt + post_field::pageCount, 2);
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

int runCase(std::span<const std::uint8_t> data) {
  Sandbox& box = sandbox();
  const FuzzCase c = decodeCase(data, box.paths);
  if (outputBound(c) > kOutputCap) {
    return -1;
  }
  const int freeFdBefore = lowestFreeFd();

  writeFile(box.paths.input, c.file);
  writeFile(box.paths.keep,
            std::span(reinterpret_cast<const std::uint8_t*>(box.keepContents.data()),
                      box.keepContents.size()));
  unlink(box.paths.fresh.c_str());

  std::vector<const char*> argv{"folvex"};
  bool usesFifo = false;
  for (const std::string& a : c.args) {
    argv.push_back(a.c_str());
    usesFifo = usesFifo || isFifoName(a, box.paths);
  }
  argv.push_back(nullptr);

  const std::span<const std::uint8_t> head =
      c.file.first(std::min<std::size_t>(c.file.size(), pre_field::commentLength));
  Outcome o;
  OutputCheck stdoutCheck(head);
  OutputCheck fifoCheck(head);
  ByteSink toStdoutCheck = [&](std::span<const std::uint8_t> b) { stdoutCheck.feed(b); };
  std::FILE* err = openCapture(o.err);
  std::FILE* out =
      c.stdoutIsInput ? std::fopen(box.paths.input.c_str(), "ab") : openSink(toStdoutCheck);
  if (err == nullptr || out == nullptr) {
    std::perror("fuzz harness: streams");
    std::abort();
  }
  {
    std::unique_ptr<FifoReader> fifo;
    if (usesFifo) {
      fifo = std::make_unique<FifoReader>(
          box.paths.output, [&](std::span<const std::uint8_t> b) { fifoCheck.feed(b); });
    }
    o.status = runMain(static_cast<int>(argv.size() - 1), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
  }
  o.fifoBytes = fifoCheck.size();
  o.fifoFailed = fifoCheck.failed();
  o.fifoVerdict = fifoCheck.finish();
  o.stdoutBytes = stdoutCheck.size();
  o.stdoutFailed = stdoutCheck.failed();
  o.stdoutVerdict = stdoutCheck.finish();
  o.fifoOutput = fifoCheck.bytes();
  o.stdoutOutput = stdoutCheck.bytes();
  checkOutcome(c, o, box, freeFdBefore);
  return o.status;
}

std::string describeCase(std::span<const std::uint8_t> data) {
  const FuzzCase c = decodeCase(data, pathsIn("$DIR"));
  std::string text;
  for (const std::string& a : c.args) {
    text += "  [" + a + "]\n";
  }
  text += "  input: " + std::to_string(c.file.size()) + " bytes" +
          (c.stdoutIsInput ? ", standard output is the input\n" : "\n");
  if (outputBound(c) > kOutputCap) {
    text += "  not run: its output could exceed " + std::to_string(kOutputCap >> 20) + " MB\n";
  }
  return text;
}

}  // namespace folvex::fuzz
