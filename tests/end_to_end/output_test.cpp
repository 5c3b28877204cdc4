// Whole runs of the built program on small built inputs, checking the output file byte for byte
// against a file that the fixture builder assembles independently, and what reaches the error
// stream and the exit status.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kInch = 4736286;           // in sp, as the program reads "1in"
constexpr std::int32_t kFiveAndAHalf = 26049573;  // 5.5in

std::string asText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Page k: push, move, select font 0 (defined in the page on page 1), "Page<k>", pop. Page 1 may
// begin with a landscape special.
DviFixture inputPages(int count, bool landscape = false) {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", kCmr10Checksum);
  for (int k = 1; k <= count; ++k) {
    b.bop({k * 7, 3});
    if (k == 1) {
      if (landscape) {
        b.special("landscape");
      }
      b.emitFontDef(0);
    }
    b.push().down(4, kInch).right(4, kInch).fnt(0).setChars("Page" + std::to_string(k)).pop();
    b.eop();
  }
  return b.finish();
}

// What one input page becomes inside an output page; the font is defined where it is first
// selected in the output.
void placedBody(DviBuilder& b, int k, bool defineFont) {
  b.push().down(4, kInch).right(4, kInch);
  if (defineFont) {
    b.emitFontDef(0);
  }
  b.fnt(0).setChars("Page" + std::to_string(k)).pop();
}

DviBuilder outputBuilder() {
  DviBuilder b;
  b.preamble(kDefaultNum, kDefaultDen, kDefaultMag, "folvex output")
      .defineFont(0, "cmr10", kCmr10Checksum);
  return b;
}

class OutputRun : public ::testing::Test {
 protected:
  void SetUp() override { write(inputPages(3)); }
  void write(const DviFixture& f) { f.writeTo(dir_.path() / "in.dvi"); }
  ProcessResult run(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
    return runFolvex(args, stdoutPath, dir_.path().string());
  }
  Bytes output(const std::string& name = "out.dvi") const { return readFile(dir_.path() / name); }
  const fs::path& dir() const { return dir_.path(); }

  // Neither folvex nor dvitype (where there is one) reads the file as a whole DVI file.
  void expectNoReaderTakesForWhole(const fs::path& file) {
    EXPECT_NE(run({"-q", file.string()}, "/dev/null").status, 0) << "folvex reads the file whole";
    const std::string dvitype = findOnPath("dvitype");
    if (!dvitype.empty()) {
      const ProcessResult listed =
          runProgram(dvitype, {"-output-level=0", file.string()}, "", dir().string());
      EXPECT_TRUE(listed.status != 0 || listed.output.find("Bad DVI") != std::string::npos ||
                  listed.errors.find("Bad DVI") != std::string::npos)
          << "dvitype reads the file whole";
    }
  }

 private:
  TempDir dir_{"folvex-output-"};
};

TEST_F(OutputRun, TheDefaultRunCopiesEveryPage) {
  const ProcessResult r = run({"in", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, std::string(kBannerLine) + "in.dvi -> out.dvi\n[1] [2] [3] ");
  EXPECT_EQ(r.output, "");

  DviBuilder b = outputBuilder();
  for (int k = 1; k <= 3; ++k) {
    b.bop({k}).push();
    placedBody(b, k, k == 1);
    b.pop().eop();
  }
  EXPECT_EQ(output(), b.finish().bytes());
}

TEST_F(OutputRun, ReversedTwoUpWithTheLandscapeSpecial) {
  write(inputPages(3, true));
  const ProcessResult r = run({"-q", "-m", "2:0,1(5.5in,0in)", "-r", "in.dvi", "out.dvi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");

  // -r sets the first spec from the end: slots 4-2-e and e+1 over the groups e = 0, 2.
  DviBuilder b = outputBuilder();
  b.bop({1}).special("landscape");
  b.push();
  placedBody(b, 3, true);
  b.pop().push().right(4, kFiveAndAHalf);
  placedBody(b, 2, false);
  b.pop().eop();
  b.bop({2}).push();
  placedBody(b, 1, false);
  b.pop().eop();
  EXPECT_EQ(output(), b.finish().bytes());
}

TEST_F(OutputRun, NothingSelectedGivesPreambleAndPostambleOnly) {
  const DviFixture in = inputPages(3);
  const std::string comment = "\rfolvex output";
  Bytes expected(in.bytes().begin(), in.bytes().begin() + 14);
  expected.insert(expected.end(), comment.begin(), comment.end());
  const Bytes head = {248, 0xFF, 0xFF, 0xFF, 0xFF};
  expected.insert(expected.end(), head.begin(), head.end());
  expected.insert(expected.end(),
                  in.bytes().begin() + static_cast<std::ptrdiff_t>(in.postAt() + 5),
                  in.bytes().begin() + static_cast<std::ptrdiff_t>(in.postAt() + 25));
  const Bytes tail = {0, 2, 0, 0, 249, 0, 0, 0, 28, 2, 223, 223, 223, 223, 223};
  expected.insert(expected.end(), tail.begin(), tail.end());
  ASSERT_EQ(expected.size(), 68u);

  for (const std::vector<std::string>& options : {std::vector<std::string>{"-f", "3", "-l", "2"},
                                                  std::vector<std::string>{"-i", "9"},
                                                  std::vector<std::string>{"-n", "0"},
                                                  std::vector<std::string>{"-m", "1:"}}) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"in.dvi", "out.dvi"});
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, std::string(kBannerLine) + "in.dvi -> out.dvi\n");
    EXPECT_EQ(output(), expected);
  }
}

TEST_F(OutputRun, StandardOutputCarriesTheSameBytes) {
  const ProcessResult named = run({"-q", "in.dvi", "out.dvi"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.errors, "");
  EXPECT_EQ(named.output, "");
  const Bytes file = output();
  ASSERT_GT(file.size(), 68u);

  const ProcessResult quiet = run({"-q", "in.dvi"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.errors, "");
  EXPECT_TRUE(quiet.output == asText(file));

  // No banner and no "->" line without an output name; the progress still shows.
  const ProcessResult shown = run({"in.dvi"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.errors, "[1] [2] [3] ");
  EXPECT_TRUE(shown.output == asText(file));

  // Through a file given as standard output as well.
  const ProcessResult redirected = run({"-q", "in.dvi"}, (dir() / "redirected.dvi").string());
  EXPECT_EQ(redirected.status, 0);
  EXPECT_EQ(output("redirected.dvi"), file);
}

TEST_F(OutputRun, AFullDeviceGivesStatus255) {
  // The extension rule would turn /dev/full into /dev/full.dvi: reach it through a link.
  fs::create_symlink("/dev/full", dir() / "full.dvi");
  const ProcessResult named = run({"-q", "in.dvi", "full.dvi"});
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(named.errors, "");

  const ProcessResult shown = run({"in.dvi", "full.dvi"});
  EXPECT_EQ(shown.status, 255);
  EXPECT_EQ(shown.errors, std::string(kBannerLine) + "in.dvi -> full.dvi\n[1] [2] [3] ");

  const ProcessResult standard = run({"-q", "in.dvi"}, "/dev/full");
  EXPECT_EQ(standard.status, 255);
  EXPECT_EQ(standard.errors, "");
}

// What the run wrote before the stop, and nothing else: an older, longer file in its place keeps
// none of its bytes, whether it is named or reached through a link.
TEST_F(OutputRun, AFaultyPageKeepsTheOutputWrittenBeforeIt) {
  DviBuilder b;
  b.preamble().bop({1}).setChars("ok").eop().bop({2}).setChars("n").byte(250).eop();
  const DviFixture in = b.finish();
  write(in);
  DviBuilder expected = outputBuilder();
  expected.bop({1}).push().setChars("ok").pop().eop();
  expected.bop({2}).push().setChars("n");
  const Bytes older(4096, 'x');
  fs::create_symlink("older.dvi", dir() / "link.dvi");
  for (const char* name : {"out.dvi", "older.dvi", "link.dvi"}) {
    SCOPED_TRACE(name);
    if (std::string(name) != "out.dvi") {
      writeFile(dir() / "older.dvi", older);
    }
    const ProcessResult r = run({"in.dvi", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              std::string(kBannerLine) + "in.dvi -> " + name +
                  "\n[1] [2Bad dvi command was 250 at " + std::to_string(in.bopAt(2) + 45 + 1 + 1) +
                  "\n! lost sync dvi in file lost dvi sync file in\n");
    EXPECT_EQ(output(name), expected.bytes());
  }
}

// A page that selects a font the postamble lacks is found while pages are copied, after the
// output has begun: the file holds the preamble and the page up to there.
TEST_F(OutputRun, AFontMissingFromThePostambleStopsAfterTheOutputHasBegun) {
  DviBuilder b;
  b.preamble().defineFont(3, "cmr10", kCmr10Checksum);
  b.bop({1}).emitFontDef(3).fnt(3).setChars("a").eop();
  write(b.finish({.fonts = std::vector<std::int64_t>{}}));
  writeFile(dir() / "out.dvi", Bytes(4096, 'x'));
  const ProcessResult r = run({"-q", "in.dvi", "out.dvi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "! font 3 is used but not defined in the postamble\n");
  DviBuilder expected = outputBuilder();
  expected.bop({1}).push();
  EXPECT_EQ(output(), expected.bytes());
}

// pTeX's vertical pages: dir at the head of page 1, none on page 2, inside push and pop and
// last on page 3. Font 0 is defined on the first page that selects it.
void dirBody(DviBuilder& b, int k, bool defineFont) {
  if (k == 1) {
    b.dir(1);
  }
  b.push().down(4, kInch).right(4, kInch);
  if (defineFont) {
    b.emitFontDef(0);
  }
  b.fnt(0).setChars("Page" + std::to_string(k));
  if (k == 3) {
    b.push().dir(0).setChars("h").pop();
  }
  b.pop();
  if (k == 3) {
    b.dir(3);
  }
}

DviBuilder dirInput() {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", kCmr10Checksum);
  for (int k = 1; k <= 3; ++k) {
    b.bop({k});
    dirBody(b, k, k == 1);
    b.eop();
  }
  return b;
}

// A file whose trailer says 3 keeps its dir commands in place, each with its page, and its
// output says 3 too, whichever pages it holds.
TEST_F(OutputRun, DirTravelsWithItsPageUnderEveryLayout) {
  write(dirInput().finish());
  struct Placed {
    int page;
    std::int32_t h = 0;
  };
  struct Case {
    std::vector<std::string> options;
    std::vector<std::vector<Placed>> sheets;
  };
  const Case cases[] = {
      {{}, {{{1}}, {{2}}, {{3}}}},
      {{"-r"}, {{{3}}, {{2}}, {{1}}}},
      {{"-m", "2:0,1(5.5in,0in)"}, {{{1}, {2, kFiveAndAHalf}}, {{3}}}},
      // The first item from the end: slot 3 (no page) beside slot 0, then slot 1 beside slot 2.
      {{"-m", "2:1,0(5.5in,0in)", "-r"}, {{{1, kFiveAndAHalf}}, {{2}, {3, kFiveAndAHalf}}}},
      {{"-i", "2"}, {{{2}}}},
      {{"-i", "1,3"}, {{{1}}, {{3}}}},
  };
  const std::string pdvitype = findOnPath("pdvitype");
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& option : c.options) {
      name += option + " ";
    }
    SCOPED_TRACE(name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "in.dvi", "out.dvi"});
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");

    DviBuilder b = outputBuilder();
    bool defined = false;
    for (std::size_t n = 0; n < c.sheets.size(); ++n) {
      b.bop({static_cast<std::int32_t>(n + 1)});
      for (const Placed& placed : c.sheets[n]) {
        b.push();
        if (placed.h != 0) {
          b.right(4, placed.h);
        }
        dirBody(b, placed.page, !defined);
        defined = true;
        b.pop();
      }
      b.eop();
    }
    // One level above the input's deepest, page 3's two pushes, whatever the pages placed.
    EXPECT_EQ(output(), b.finish({.s = 3, .id = kDirDviId}).bytes());
    if (!pdvitype.empty()) {
      const ProcessResult read = runProgram(pdvitype, {(dir() / "out.dvi").string()});
      EXPECT_EQ(read.status, 0) << read.errors;
      EXPECT_EQ(read.errors, "");
    }
  }
}

// Where the trailer says 2, opcode 255 is no command, as it never was: the run stops at it with
// the two lines any undefined opcode gets, after the pages before it.
TEST_F(OutputRun, DirInAFileWhoseTrailerSaysTwoIsABadCommand) {
  const DviFixture in = dirInput().finish({.id = kDviId});
  write(in);
  const ProcessResult r = run({"-r", "in.dvi", "out.dvi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors,
            std::string(kBannerLine) + "in.dvi -> out.dvi\n[3Bad dvi command was 255 at " +
                // push, down4, right4, fnt_num_0, "Page3" and push before it on page 3
                std::to_string(in.bopAt(3) + 45 + 18 + 1) +
                "\n! lost sync dvi in file lost dvi sync file in\n");
}

// Pages of the same length, their rules of other sizes in an older version: an older output and
// a newer one whose pages lie where the older pages lie, as outputs of two versions of the same
// document may.
DviFixture sameLengthPages(int count, int version) {
  DviBuilder b;
  b.preamble();
  for (int k = 1; k <= count; ++k) {
    b.bop({k});
    for (int r = 0; r < 100; ++r) {
      b.setRule(k + version, r);
    }
    b.eop();
  }
  return b.finish();
}

// A run killed at any moment, into an older DVI file that is longer than its output and whose
// pages lie where the new pages lie: its trailer and bop chain would make the new pages before
// the kill and its own after one valid file. The file must be the older one as it was (killed
// before the first write), the whole new output (killed after the last), or a file that neither
// folvex nor dvitype takes for a DVI file: the first write zeroes the older trailer before
// anything else.
TEST_F(OutputRun, ARunKilledMidwayLeavesNoFileADviReaderTakesForWhole) {
  write(sameLengthPages(4600, 1));
  ASSERT_EQ(run({"-q", "in.dvi", "older.dvi"}).status, 0);
  write(sameLengthPages(4000, 0));
  // The kills are spread over a whole run's time, which a sanitizer's build makes many times
  // longer.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"-q", "in.dvi", "whole.dvi"}).status, 0);
  const auto runTime = std::chrono::steady_clock::now() - started;
  const Bytes older = output("older.dvi");
  const Bytes whole = output("whole.dvi");
  ASSERT_GT(older.size(), whole.size());
  enum class Left { kOlder, kWhole, kMidway };
  const auto killAfter = [&](std::chrono::microseconds delay) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    const fs::path out = dir() / "out.dvi";
    fs::copy_file(dir() / "older.dvi", out, fs::copy_options::overwrite_existing);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir().c_str()) == 0) {
        execl(FOLVEX_BINARY, FOLVEX_BINARY, "-q", "in.dvi", "out.dvi", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    EXPECT_GE(child, 0);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    const Bytes left = output("out.dvi");
    if (left == older || left == whole) {
      return left == older ? Left::kOlder : Left::kWhole;
    }
    expectNoReaderTakesForWhole(out);
    return Left::kMidway;
  };
  // Kills spread over the run's time, then over the time between the last that left the older
  // file and the first that left the whole output, where the writes are: in a sanitizer's build
  // the start takes most of the run.
  int midway = 0;
  auto from = std::chrono::microseconds(0);
  auto to = std::chrono::duration_cast<std::chrono::microseconds>(runTime);
  for (int round = 0; round < 6 && midway == 0; ++round) {
    constexpr int kKills = 20;
    auto lastOlder = from;
    std::optional<std::chrono::microseconds> firstWhole;
    for (int k = 0; k <= kKills; ++k) {
      const auto delay = from + (to - from) * k / kKills;
      const Left left = killAfter(delay);
      midway += left == Left::kMidway ? 1 : 0;
      if (left == Left::kOlder) {
        lastOlder = std::max(lastOlder, delay);
      } else if (left == Left::kWhole && !firstWhole) {
        firstWhole = delay;
      }
    }
    // A loaded machine runs slower than the run timed: where no kill came too late, look later.
    from = firstWhole ? std::min(lastOlder, *firstWhole) : lastOlder;
    to = firstWhole ? std::max(lastOlder, *firstWhole) : 2 * to;
  }
  EXPECT_GT(midway, 0) << "no run was killed midway";
}

// The moment between the last write and the cut of the older bytes behind it, which kills spread
// over a run's time hit once in thousands of runs: a run killed there would leave the whole new
// output with the older file's pages behind it, which folvex, searching back for a trailer, reads
// as the new output. The file is cut before its last bytes are written. strace stops the run as
// it asks for the cut.
TEST_F(OutputRun, ARunKilledAsItCutsTheOlderBytesLeavesNoFileADviReaderTakesForWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs strace";
#else
  const std::string strace = findOnPath("strace");
  if (strace.empty()) {
    GTEST_SKIP() << "strace not found";
  }
  write(sameLengthPages(4600, 1));
  ASSERT_EQ(run({"-q", "in.dvi", "out.dvi"}).status, 0);
  const Bytes older = output("out.dvi");
  write(sameLengthPages(4000, 0));
  const ProcessResult killed = runProgram(strace,
                                          {"-f",
                                           "-o",
                                           "/dev/null",
                                           "-e",
                                           "trace=ftruncate",
                                           "-e",
                                           "inject=ftruncate:signal=SIGKILL",
                                           FOLVEX_BINARY,
                                           "-q",
                                           "in.dvi",
                                           "out.dvi"},
                                          "",
                                          dir().string());
  if (killed.status != 128 + SIGKILL) {
    GTEST_SKIP() << "strace could not stop folvex (status " << killed.status
                 << "): " << killed.errors;
  }
  const Bytes left = output("out.dvi");
  ASSERT_NE(left, older) << "the run was stopped before its first write";
  expectNoReaderTakesForWhole(dir() / "out.dvi");
#endif
}

}  // namespace
}  // namespace folvex::test
