#include "fuzz/outcome.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/expected_text.hpp"

namespace folvex::fuzz {
namespace {

using test::kBannerLine;
using test::kUsageText;

// Messages that only the command line raises: nothing else can stand before them.
constexpr std::array<std::string_view, 13> kCommandLineMessages = {
    "! Bad first page option (-f).",
    "! Bad last page option (-l).",
    "! Bad number of pages option (-n).",
    "! Bad page range option (-i).",
    "! Bad page range option (-x).",
    "! too many page ranges (-i).",
    "! too many page ranges (-x).",
    "! modulo must lie between 1 and 32",
    "! too many page specifications",
    "! Bad option, not one of filmnqrx?",
    "! can't open input file",
    "! can't open output file",
    "! output file is the same as the input file",
};

constexpr std::array<std::string_view, 14> kLaterMessages = {
    "! arithmetic overflow in parameter",
    "! dvi file too short",
    "! dvi file too long",
    "! rather short dvi file, ain't it?",
    "! dvi file malformed; impossible pointer",
    "! change this program to support non-TeX num/den values",
    "! impossible magnification value",
    "! impossible page count value",
    "! missed a bop somehow",
    "! Page specified not found",
    "! only nop's and font def's allowed in postamble",
    "! unexpected eof on DVI file",
    "! lost sync dvi in file lost dvi sync file in",
    "! output too large for DVI pointers",
};
// Both out-of-memory messages are left out on purpose: no input here needs more than a few
// hundred kilobytes, so either one would point at a runaway allocation.

bool isProgressText(std::string_view text) {
  return text.find_first_not_of("[]0123456789 \n") == std::string_view::npos;
}

bool isFontMessage(std::string_view line) {
  constexpr std::string_view kHead = "! font ";
  constexpr std::string_view kTail = " is used but not defined in the postamble";
  if (line.size() <= kHead.size() + kTail.size() || line.substr(0, kHead.size()) != kHead ||
      line.substr(line.size() - kTail.size()) != kTail) {
    return false;
  }
  const std::string_view n = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  return n.size() <= 3 && n.find_first_not_of("0123456789") == std::string_view::npos &&
         std::stoi(std::string(n)) <= 255;
}

bool isBadCommandLine(std::string_view line) {
  constexpr std::string_view kHead = "Bad dvi command was ";
  const std::size_t at = line.find(kHead);
  if (at == std::string_view::npos || !isProgressText(line.substr(0, at))) {
    return false;
  }
  const std::string_view rest = line.substr(at + kHead.size());
  const std::size_t mid = rest.find(" at ");
  return mid != std::string_view::npos && mid > 0 &&
         rest.substr(0, mid).find_first_not_of("0123456789") == std::string_view::npos &&
         rest.size() > mid + 4 &&
         rest.substr(mid + 4).find_first_not_of("0123456789") == std::string_view::npos;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view line) {
  for (const std::string_view m : list) {
    if (!m.empty() && m == line) {
      return true;
    }
  }
  return false;
}

// Where two sequences of page numbers part, for a message.
std::string firstDifference(const std::vector<std::int64_t>& seen,
                            const std::vector<std::int64_t>& want) {
  std::size_t k = 0;
  while (k < seen.size() && k < want.size() && seen[k] == want[k]) {
    ++k;
  }
  const auto at = [k](const std::vector<std::int64_t>& v) {
    return k < v.size() ? std::to_string(v[k]) : std::string("nothing");
  };
  return "; entry " + std::to_string(k + 1) + " is " + at(seen) + ", expected " + at(want);
}

[[noreturn]] void reject(const FuzzCase& c, const Outcome& o, const std::string& why) {
  std::fprintf(stderr, "\n==== folvex fuzz check failed: %s\n---- command line:\n", why.c_str());
  for (const std::string& a : c.args) {
    std::fprintf(stderr, "  [%s]\n", a.c_str());
  }
  std::fprintf(stderr,
               "---- input %zu bytes%s; exit status %d; output %lld bytes, %lld elsewhere\n",
               c.file.size(),
               c.stdoutIsInput ? ", standard output is the input" : "",
               o.status,
               static_cast<long long>(o.outputBytes),
               static_cast<long long>(o.strayBytes));
  std::fprintf(stderr,
               "---- error stream, %lld bytes; last part:\n%s\n----\n",
               static_cast<long long>(o.err.total),
               o.err.tail.substr(o.err.tail.size() > 2000 ? o.err.tail.size() - 2000 : 0).c_str());
  std::abort();
}

// The rules, by how the run ended. Each check names what it saw when it fails.
class Rules {
 public:
  Rules(const FuzzCase& c, const Prediction& p, const Outcome& o) : c_(c), p_(p), o_(o) {
    all_ = o.err.complete() ? std::string_view(o.err.head) : "";
    // Which arguments the parser saw as options, to know about -q and a named output.
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const char* arg = c.args[i].c_str();
      if (takesValue(arg) && i + 1 < c.args.size()) {
        ++i;
      } else if (arg[0] == '-' && (arg[1] == 'q' || arg[1] == 'Q')) {
        quiet_ = true;
      }
    }
    const std::vector<std::size_t> names = fileNameArgs(c.args);
    named_ = names.size() > 1;
    if (named_) {
      namesLine_ = std::string(kBannerLine) + withExtension(c.args[names.front()]) + " -> " +
                   withExtension(c.args[names.back()]) + "\n";
    }
  }

  [[noreturn]] void fail(const std::string& why) const { reject(c_, o_, why); }

  // Whatever the status: the files the run must not change, its descriptors, one output.
  void leftAlone(const Sandbox& box, int freeFdBefore) const {
    // Asked for on a standard output that is the input, the text lands behind it, as asked.
    const std::string asked =
        p_.end == Prediction::End::kInformation && c_.stdoutIsInput ? p_.information : "";
    if (readFileText(box.paths.input) !=
        std::string(reinterpret_cast<const char*>(c_.file.data()), c_.file.size()) + asked) {
      fail("the input file was changed");
    }
    if (access(box.paths.fresh.c_str(), F_OK) == 0) {
      fail("fresh.dvi exists after the run");
    }
    if (readFileText(box.paths.keep) != box.keepContents) {
      fail("keep.dvi lost its contents");
    }
    // Only the final output, once the command line is through, may make a file, and only a run
    // that has read its input writes to it: one that stops before leaves the file as it was.
    const std::string opened = p_.pastCommandLine ? o_.file : "";
    const std::string written = p_.bytes ? opened : "";
    if (written != box.paths.target && readFileText(box.paths.target) != box.targetContents) {
      fail(opened == box.paths.target ? "target.dvi lost its contents before any output"
                                      : "target.dvi lost its contents");
    }
    for (const std::string& absent : {box.paths.named, box.paths.made}) {
      if (opened != absent && access(absent.c_str(), F_OK) == 0) {
        fail(absent.substr(absent.rfind('/') + 1) + " exists after the run");
      }
      if (opened == absent && written.empty() && !readFileText(absent).empty()) {
        fail(absent.substr(absent.rfind('/') + 1) + " was written before the input was read");
      }
    }
    if (!opened.empty() && access(opened.c_str(), F_OK) != 0) {
      fail("the output file was not made");
    }
    if (lowestFreeFd() != freeFdBefore) {
      fail("a file descriptor was left open");
    }
    if (o_.strayBytes > 0) {
      fail("output went somewhere else than to the final output");
    }
    if (!o_.modelVerdict.empty()) {
      fail("output differs from the model's: " + o_.modelVerdict);
    }
    if (!p_.quiet && p_.pastCommandLine && o_.err.progress != p_.progress) {
      fail("the progress display names " + std::to_string(o_.err.progress.size()) +
           " pages, not the " + std::to_string(p_.progress.size()) + " the model places" +
           firstDifference(o_.err.progress, p_.progress));
    }
  }

  // The exit status and the line that ends the error stream, as the model has them.
  void expected() const {
    const bool complete =
        p_.end == Prediction::End::kComplete || p_.end == Prediction::End::kInformation;
    const int status = !complete ? 1 : o_.refused || o_.destination == Destination::kFull ? 255 : 0;
    if (o_.status == status) {
      return;
    }
    const std::string why = p_.end == Prediction::End::kInformation
                                ? std::string("--help or --version")
                            : complete                          ? std::string("a complete run")
                            : p_.end == Prediction::End::kUsage ? std::string("the usage text")
                                                                : "\"" + p_.message + "\"";
    fail("exit status " + std::to_string(o_.status) + " where the model expects " +
         std::to_string(status) + " (" + why + ")");
  }

  // Status 0: a valid output holding the pages named, and nothing but the banner, the names and
  // the progress display on the error stream.
  // Status 255: the same, but what the output got is only a beginning, or nothing.
  void finished() const {
    const bool whole = o_.status == 0;
    if (whole && !o_.outputVerdict.empty()) {
      fail("invalid output: " + o_.outputVerdict);
    }
    if (!whole && o_.outputFailed) {
      fail("the output is not a valid beginning of a DVI file");
    }
    if (quiet_) {
      if (o_.err.total != 0) {
        fail("a quiet run wrote on the error stream");
      }
      return;
    }
    const std::string& expected = namesLine_;
    if (o_.err.head.compare(0, expected.size(), expected) != 0) {
      fail("the error stream does not begin with the expected banner and names");
    }
    const auto tailStart = static_cast<std::size_t>(o_.err.total) - o_.err.tail.size();
    const std::size_t skip = tailStart < expected.size() ? expected.size() - tailStart : 0;
    if (!isProgressText(std::string_view(o_.err.head).substr(expected.size())) ||
        !isProgressText(std::string_view(o_.err.tail).substr(skip))) {
      fail("the error stream holds more than the progress display");
    }
  }

  // --help or --version: the text on standard output, whole unless standard output refused
  // writes, and nothing on the error stream.
  void informed() const {
    if (o_.err.total != 0) {
      fail("--help or --version wrote on the error stream");
    }
    if (c_.stdoutIsInput) {
      return;  // leftAlone found the text behind the input
    }
    if (o_.status == 0 ? o_.information != p_.information
                       : !p_.information.starts_with(o_.information)) {
      fail("standard output got " + std::to_string(o_.information.size()) +
           " bytes that are not the text of --help or --version");
    }
  }

  // Status 1: the output so far a valid beginning, and one line last on the error stream, the
  // usage text or a message.
  void stopped() const {
    if (o_.outputFailed) {
      fail("the output written before the stop is not a valid beginning of a DVI file");
    }
    const std::string& t = o_.err.tail;
    if (t.empty() || t.back() != '\n') {
      fail("the error stream does not end with a line");
    }
    const std::size_t lineEnd = t.size() - 1;
    const std::size_t lineStart = t.rfind('\n', lineEnd - 1) + 1;  // npos + 1 is 0
    const std::string_view line = std::string_view(t).substr(lineStart, lineEnd - lineStart);
    if (line == kUsageLastLine) {
      usage();
      return;
    }
    // A page cut short leaves its "[n" open, and the message follows on the same line.
    const std::size_t bang = line.find('!');
    if (bang == std::string_view::npos) {
      fail("the last line on the error stream is not a message");
    }
    const std::string_view message = line.substr(bang);
    if (message != p_.message) {
      fail("the run ends with \"" + std::string(message) + "\", the model with " +
           (p_.end == Prediction::End::kUsage ? std::string("the usage text")
                                              : "\"" + p_.message + "\""));
    }
    if (!p_.badCommand.empty() &&
        !std::string_view(t).substr(0, lineStart).ends_with(p_.badCommand + "\n")) {
      fail("the line before lost sync is not \"" + p_.badCommand + "\"");
    }
    if (!commandLineMessage(message)) {
      laterMessage(message, std::string_view(t).substr(0, lineStart + bang), bang);
    }
  }

 private:
  static constexpr std::string_view kUsageLastLine = [] {
    const std::string_view text = kUsageText;
    return text.substr(text.rfind('\n') + 1);
  }();

  // The usage text, alone and exact, before any output.
  void usage() const {
    if (p_.end != Prediction::End::kUsage) {
      fail("the usage text, where the model expects \"" + p_.message + "\"");
    }
    if (all_ != std::string(kUsageText) + "\n") {
      fail("usage text not alone or not exact");
    }
    if (o_.outputBytes > 0) {
      fail("output written before the usage text");
    }
  }

  // A message that nothing but the banner, or nothing at all, can precede; false for the others.
  bool commandLineMessage(std::string_view message) const {
    if (message == "! no input file specified") {
      if (all_ != std::string(kBannerLine) + std::string(message) + "\n") {
        fail("no-input message without exactly the banner before it");
      }
      return true;
    }
    if (!contains(kCommandLineMessages, message)) {
      return false;
    }
    if (all_ != std::string(message) + "\n") {
      fail("a command-line message with other text before it");
    }
    if (o_.outputBytes > 0) {
      fail("output written before a command-line message");
    }
    return true;
  }

  // A message from reading the input or writing the output: a known one, after the banner and
  // names and some progress at most; lost sync also after the line naming the bad command.
  // before: the error stream up to the message; bang: where the message begins on its line.
  void laterMessage(std::string_view message, std::string_view before, std::size_t bang) const {
    if (!contains(kLaterMessages, message) && !isFontMessage(message)) {
      fail("unknown message: " + std::string(message));
    }
    if (o_.err.complete()) {
      const std::string expected = quiet_ ? "" : namesLine_;
      // "! arithmetic overflow in parameter" may also come from the command line, before it.
      if (before.substr(0, expected.size()) == expected) {
        before.remove_prefix(expected.size());
      } else if (message != "! arithmetic overflow in parameter" || !before.empty()) {
        fail("the error stream does not begin with the expected banner and names");
      }
    }
    if (message == "! lost sync dvi in file lost dvi sync file in") {
      const std::size_t prev = before.size() >= 2 ? before.rfind('\n', before.size() - 2) + 1 : 0;
      const std::string_view badLine = before.substr(prev);
      if (bang != 0 || badLine.empty() ||
          !isBadCommandLine(badLine.substr(0, badLine.size() - 1))) {
        fail("lost sync without the line that names the bad command");
      }
      before.remove_suffix(badLine.size() - badLine.find("Bad dvi command was "));
    }
    if (!isProgressText(before.substr(
            before.size() > ErrCapture::kTail ? before.size() - ErrCapture::kTail : 0))) {
      fail("text other than progress before the message");
    }
    if (quiet_ && o_.err.complete() && !before.empty()) {
      fail("a quiet run showed progress");
    }
  }

  const FuzzCase& c_;
  const Prediction& p_;
  const Outcome& o_;
  std::string_view all_;  // the whole error stream, when it was short enough to keep
  bool quiet_ = false;
  bool named_ = false;     // an output file named: the output goes to the FIFO
  std::string namesLine_;  // banner and "input -> output", for a named output
};

}  // namespace

void checkOutcome(const FuzzCase& c, const Prediction& p, const Outcome& o, const Sandbox& box,
                  int freeFdBefore) {
  const Rules rules(c, p, o);
  rules.expected();
  rules.leftAlone(box, freeFdBefore);
  if (p.end == Prediction::End::kInformation) {
    rules.informed();
  } else if (o.status == 1) {
    rules.stopped();
  } else {
    rules.finished();
  }
}

}  // namespace folvex::fuzz
