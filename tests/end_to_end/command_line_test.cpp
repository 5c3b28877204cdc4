// The real program, run as a user runs it: in a working directory with relative names, with
// standard output redirected, and with options whose effect shows in the output. The output
// pages are read back by a small reader of our own, which knows exactly the commands that the
// fixture pages carry, so any other byte in the output is a failure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kInch = 4736286;
constexpr std::int32_t kCm = 1864680;
// 5.5in by the dimension rule: 5 x 4736286 + (4736286 div 10) x 5 + (2 x 6 x 5 + 10) div 20.
constexpr std::int32_t kFiveAndAHalfInches = 5 * kInch + (kInch / 10) * 5 + (2 * 6 * 5 + 10) / 20;
// 0.5in: (4736286 div 10) x 5 + (2 x 6 x 5 + 10) div 20.
constexpr std::int32_t kHalfInch = (kInch / 10) * 5 + (2 * 6 * 5 + 10) / 20;

// The fixture's pages in file order: \count0 runs 1, -3, 2, -3, 2, 7, so values repeat and
// one is negative; each page holds nothing but the special "p<sequence number>".
const std::vector<std::int32_t> kCounts = {1, -3, 2, -3, 2, 7};

DviFixture labelledPages() {
  DviBuilder b;
  b.preamble();
  for (std::size_t k = 0; k < kCounts.size(); ++k) {
    std::string label = std::to_string(k + 1);
    label.insert(0, 1, 'p');  // not "p" + ...: g++ 12 at -O2 warns falsely on that
    b.bop({kCounts[k]}).special(label).eop();
  }
  return b.finish();
}

// One input page on an output page: its label and the offsets it was moved by.
struct Placed {
  std::string label;
  std::int32_t h = 0;
  std::int32_t v = 0;
  bool operator==(const Placed&) const = default;
};
using Sheet = std::vector<Placed>;

void PrintTo(const Placed& p, std::ostream* os) {
  *os << p.label;
  if (p.h != 0 || p.v != 0) {
    *os << "(" << p.h << "," << p.v << ")";
  }
}

// Reads the output of a run on labelledPages: every page is bop, then push [right4] [down4]
// xxx1 pop for each placed page, then eop; the pages are chained and numbered 1, 2, 3, ...;
// the postamble points at the last bop and counts the pages.
std::vector<Sheet> readSheets(const Bytes& dvi) {
  std::vector<Sheet> sheets;
  if (dvi.size() < 15 || dvi[0] != op::pre || dvi[1] != kDviId) {
    ADD_FAILURE() << "no preamble";
    return sheets;
  }
  std::size_t pos = 15 + dvi[14];
  std::int64_t lastBop = -1;
  auto need = [&](std::size_t n) {
    if (pos + n > dvi.size()) {
      ADD_FAILURE() << "output ends inside a command at " << pos;
      return false;
    }
    return true;
  };
  while (need(1) && dvi[pos] == op::bop) {
    if (!need(45)) {
      return sheets;
    }
    EXPECT_EQ(readSigned(dvi, pos + 1, 4), static_cast<std::int32_t>(sheets.size() + 1));
    EXPECT_EQ(readSigned(dvi, pos + 41, 4), lastBop) << "back-pointer of the bop at " << pos;
    lastBop = static_cast<std::int64_t>(pos);
    pos += 45;
    Sheet sheet;
    while (need(1) && dvi[pos] != op::eop) {
      if (dvi[pos] != op::push) {
        ADD_FAILURE() << "byte " << int{dvi[pos]} << " at " << pos << " where push belongs";
        return sheets;
      }
      ++pos;
      Placed placed;
      if (need(5) && dvi[pos] == 146) {
        placed.h = readSigned(dvi, pos + 1, 4);
        EXPECT_NE(placed.h, 0) << "right4 0 at " << pos;
        pos += 5;
      }
      if (need(5) && dvi[pos] == 160) {
        placed.v = readSigned(dvi, pos + 1, 4);
        EXPECT_NE(placed.v, 0) << "down4 0 at " << pos;
        pos += 5;
      }
      if (!need(2) || dvi[pos] != op::xxx1 || !need(2u + dvi[pos + 1] + 1u)) {
        ADD_FAILURE() << "no special at " << pos;
        return sheets;
      }
      placed.label.assign(dvi.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                          dvi.begin() + static_cast<std::ptrdiff_t>(pos + 2 + dvi[pos + 1]));
      pos += 2u + dvi[pos + 1];
      if (dvi[pos] != op::pop) {
        ADD_FAILURE() << "byte " << int{dvi[pos]} << " at " << pos << " where pop belongs";
        return sheets;
      }
      ++pos;
      sheet.push_back(placed);
    }
    ++pos;
    sheets.push_back(sheet);
  }
  if (pos + 29 > dvi.size() || dvi[pos] != op::post) {
    ADD_FAILURE() << "no postamble at " << pos;
    return sheets;
  }
  EXPECT_EQ(readSigned(dvi, pos + 1, 4), lastBop);
  EXPECT_EQ(readUnsigned(dvi, pos + 27, 2), sheets.size());
  return sheets;
}

Sheet one(const char* label, std::int32_t h = 0, std::int32_t v = 0) {
  return {{label, h, v}};
}

TEST(CommandLine, NoArgumentsWritesTheUsageText) {
  const ProcessResult r = runFolvex({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, std::string(kUsageText) + "\n");
  EXPECT_EQ(r.output, "");
}

// --help and --version answer on the standard output with status 0, as users of Unix tools
// expect; -? stays the request of a command line that cannot be used, on the error stream with
// status 1; a near miss is a bad option. Where the text cannot be written the status is 255.
TEST(CommandLine, HelpAndVersionOnTheStandardOutput) {
  struct Case {
    std::string redirection;  // for the shell that starts the program
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string errors;
  };
  const std::string usage = std::string(kUsageText) + "\n";
  const Case cases[] = {
      {"", {"--help"}, 0, usage, ""},
      {"", {"--version"}, 0, kVersionText, ""},
      {"", {"-q", "in", "out", "--help"}, 0, usage, ""},
      {"", {"-?"}, 1, "", usage},
      {"", {"--hel"}, 1, "", "! Bad option, not one of filmnqrx?\n"},
      {"", {"--version=1"}, 1, "", "! Bad option, not one of filmnqrx?\n"},
      {">/dev/full", {"--help"}, 255, "", ""},
      {">&-", {"--version"}, 255, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection + " " + c.args.back());
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, FOLVEX_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProgram("sh", args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
  }
}

TEST(CommandLine, MessagesOnTheErrorStreamOnly) {
  const TempDir dir("folvex-cmdline-");
  labelledPages().writeTo(dir / "in.dvi");
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  const Case cases[] = {
      {{"missing"}, "! can't open input file\n"},
      {{"-q", "missing.dvi", "out.dvi"}, "! can't open input file\n"},
      {{"-f", "2"}, std::string(kBannerLine) + "! no input file specified\n"},
      {{"in", "nodir/out.dvi", "-F"}, "! can't open output file\n"},
      // A directory, which would get a hidden .dvi in it.
      {{"in", "./"}, "! can't open output file\n"},
      {{"-F", "in"}, "! Bad option, not one of filmnqrx?\n"},
      {{"in", "-?", "-F"}, std::string(kUsageText) + "\n"},
      {{"-f", "1", "-l", "9", "-n", "5", "in", "out"}, std::string(kUsageText) + "\n"},
      {{"-f", "(@3)-3", "in"}, "! Page specified not found\n"},
      // A count of 65537 is not cut to 16 bits, where it would read 1.
      {{"-f", "(@65537)2", "in"}, "! Page specified not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProcessResult r = runFolvex(c.args, "", dir.str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.output, "");
  }
  EXPECT_FALSE(fs::exists(dir / "out.dvi"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / ".dvi"));
}

TEST(CommandLine, NamesInAWorkingDirectory) {
  const TempDir dir("folvex-cmdline-");
  labelledPages().writeTo(dir / "in.dvi");
  const std::string progress = "[1] [2] [3] [4] [5] [6] ";

  const ProcessResult piped = runFolvex({"in"}, "", dir.str());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.errors, progress);
  const Bytes output = bytesOf(piped.output);
  EXPECT_EQ(readSheets(output).size(), kCounts.size());

  const ProcessResult named = runFolvex({"in.dvi", "out.dvi"}, "", dir.str());
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.errors, std::string(kBannerLine) + "in.dvi -> out.dvi\n" + progress);
  EXPECT_EQ(named.output, "");
  EXPECT_EQ(readFile(dir / "out.dvi"), output);

  // The line shows the names as completed.
  const ProcessResult bare = runFolvex({"in", "bare"}, "", dir.str());
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.errors, std::string(kBannerLine) + "in.dvi -> bare.dvi\n" + progress);
  EXPECT_EQ(readFile(dir / "bare.dvi"), output);

  const ProcessResult quiet = runFolvex({"-q", "in", "quiet.dvi"}, "", dir.str());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.errors, "");
  EXPECT_EQ(readFile(dir / "quiet.dvi"), output);

  // A third name replaces the second, which is neither created nor emptied.
  const Bytes kept = {'k', 'e', 'p', 't'};
  DviFixture(kept).writeTo(dir / "second.dvi");
  const ProcessResult third = runFolvex({"in", "second.dvi", "third"}, "", dir.str());
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.errors, std::string(kBannerLine) + "in.dvi -> third.dvi\n" + progress);
  EXPECT_EQ(readFile(dir / "second.dvi"), kept);
  EXPECT_EQ(readFile(dir / "third.dvi"), output);
  const ProcessResult skipped = runFolvex({"-q", "in", "never", "last"}, "", dir.str());
  EXPECT_EQ(skipped.status, 0);
  EXPECT_FALSE(fs::exists(dir / "never.dvi"));
  EXPECT_EQ(readFile(dir / "last.dvi"), output);
}

// The extension rule, on real files: each argument as the input name and as the output name.
TEST(CommandLine, ExtensionRuleOnRealFiles) {
  struct Case {
    const char* argument;
    const char* used;
  };
  const Case cases[] = {
      {"paper", "paper.dvi"},
      {"paper.dvi", "paper.dvi"},
      {"paper.", "paper."},
      {"dir.old/paper", "dir.old/paper.dvi"},
      {"c:paper", "c:paper.dvi"},
      {".paper", ".paper.dvi"},
      {"./paper", "./paper.dvi"},
      {"a.b\\paper", "a.b\\paper"},
  };
  const DviFixture input = labelledPages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    {
      const TempDir dir("folvex-cmdline-");
      fs::create_directory(dir / "dir.old");
      input.writeTo(dir / c.used);
      const ProcessResult r = runFolvex({"-q", c.argument}, "", dir.str());
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(readSheets(bytesOf(r.output)).size(), kCounts.size());
    }
    {
      const TempDir dir("folvex-cmdline-");
      fs::create_directory(dir / "dir.old");
      input.writeTo(dir / "in.dvi");
      const ProcessResult r = runFolvex({"in.dvi", c.argument}, "", dir.str());
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.errors,
                std::string(kBannerLine) + "in.dvi -> " + c.used + "\n[1] [2] [3] [4] [5] [6] ");
      EXPECT_EQ(readSheets(readFile(dir / c.used)).size(), kCounts.size());
      // Nothing else was created beside the input and the directory.
      int entries = 0;
      for (const auto& e : fs::recursive_directory_iterator(dir.str())) {
        entries += e.is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(entries, 2);
    }
  }
}

// However the output reaches the input file, the input keeps every byte.
TEST(CommandLine, RefusesToOverwriteTheInput) {
  const std::string sh = findOnPath("sh");
  ASSERT_FALSE(sh.empty());
  const std::string folvex = FOLVEX_BINARY;
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"same name", folvex, {"in.dvi", "in.dvi"}},
      {"completed name", folvex, {"-q", "in", "in"}},
      {"hard link", folvex, {"in", "hard"}},
      {"symbolic link", folvex, {"in", "soft.dvi"}},
      // Redirections that do not empty the file before the program starts.
      {"standard output opened read-write", sh, {"-c", "exec \"$0\" in.dvi 1<>in.dvi", folvex}},
      {"standard output appending", sh, {"-c", "exec \"$0\" -q in.dvi >>in.dvi", folvex}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir("folvex-cmdline-");
    labelledPages().writeTo(dir / "in.dvi");
    const Bytes input = readFile(dir / "in.dvi");
    ASSERT_EQ(link((dir / "in.dvi").c_str(), (dir / "hard.dvi").c_str()), 0);
    fs::create_symlink("in.dvi", dir / "soft.dvi");
    const ProcessResult r = runProgram(c.program, c.args, "", dir.str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "! output file is the same as the input file\n");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(readFile(dir / "in.dvi"), input);
  }
}

struct OutputCase {
  std::vector<std::string> options;
  std::vector<Sheet> sheets;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  for (const std::string& o : c.options) {
    *os << o << " ";
  }
}

class SelectionAndLayout : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SelectionAndLayout, PlacesTheRightPages) {
  const TempFile input = labelledPages().tempFile();
  std::vector<std::string> args = {"-q", input.path().string()};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const ProcessResult r = runFolvex(args);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(readSheets(bytesOf(r.output)), GetParam().sheets);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SelectionAndLayout,
    ::testing::Values(
        OutputCase{{}, {one("p1"), one("p2"), one("p3"), one("p4"), one("p5"), one("p6")}},
        OutputCase{{"-f", "3"}, {one("p3"), one("p4"), one("p5"), one("p6")}},
        OutputCase{{"-l2"}, {one("p1"), one("p2")}}, OutputCase{{"-f", "3", "-l", "2"}, {}},
        // By occurrence of \count0: the first -3 is page 2, the second page 4; the 2s are 3, 5.
        OutputCase{{"-f", "@-3"}, {one("p2"), one("p3"), one("p4"), one("p5"), one("p6")}},
        OutputCase{{"-f", "(@2)-3"}, {one("p4"), one("p5"), one("p6")}},
        OutputCase{{"-f", "@2", "-l", "(@2)2"}, {one("p3"), one("p4"), one("p5")}},
        OutputCase{{"-l", "@-3"}, {one("p1"), one("p2")}},
        OutputCase{{"-f(@0)5"}, {one("p5"), one("p6")}},
        OutputCase{{"-f", "(@2)-3", "-f", "2"}, {one("p5"), one("p6")}},  // the count stays
        OutputCase{{"-f", "-99999999999", "-l", "2"}, {one("p1"), one("p2")}},
        OutputCase{{"-n", "4"}, {one("p1"), one("p2"), one("p3"), one("p4")}},
        OutputCase{{"-n", "0"}, {}}, OutputCase{{"-n", "-99999999999"}, {}},
        OutputCase{{"-i", "2..4", "-x", "3"}, {one("p2"), one("p4")}},
        OutputCase{{"-i", "@2..(@2)2"}, {one("p3"), one("p4"), one("p5")}},
        OutputCase{{"-i", "6,1", "-i", "4"}, {one("p1"), one("p4"), one("p6")}},
        OutputCase{{"-x", "(@2)2"}, {one("p1"), one("p2"), one("p3"), one("p4"), one("p6")}},
        OutputCase{{"-x", "@2", "-f", "@-3"}, {one("p2"), one("p4"), one("p5"), one("p6")}},
        OutputCase{{"-x", "1..2", "-x", "5"}, {one("p3"), one("p4"), one("p6")}},
        OutputCase{{"-i", "5..3"}, {}},
        OutputCase{{"-r"}, {one("p6"), one("p5"), one("p4"), one("p3"), one("p2"), one("p1")}},
        OutputCase{{"-r", "-f", "2", "-l", "4"}, {one("p4"), one("p3"), one("p2")}},
        // -r with -n reverses the first pages, not the last.
        OutputCase{{"-n", "3", "-R"}, {one("p3"), one("p2"), one("p1")}},
        OutputCase{{"-m", "2:0,1(5.5in,0in)"},
                   {{{"p1"}, {"p2", kFiveAndAHalfInches, 0}},
                    {{"p3"}, {"p4", kFiveAndAHalfInches, 0}},
                    {{"p5"}, {"p6", kFiveAndAHalfInches, 0}}}},
        OutputCase{{"-m", "2:0"}, {one("p1"), one("p3"), one("p5")}},
        OutputCase{{"-m", "2:1"}, {one("p2"), one("p4"), one("p6")}},
        OutputCase{{"-m", "2:-0,-1"}, {{{"p5"}, {"p6"}}, {{"p3"}, {"p4"}}, {{"p1"}, {"p2"}}}},
        OutputCase{{"-m", "2:0,1", "-r"}, {{{"p5"}, {"p2"}}, {{"p3"}, {"p4"}}, {{"p1"}, {"p6"}}}},
        OutputCase{{"-r", "-m", "2:0,1"}, {{{"p1"}, {"p2"}}, {{"p3"}, {"p4"}}, {{"p5"}, {"p6"}}}},
        OutputCase{{"-m", "2:0,1", "-f2", "-l5"}, {one("p2"), {{"p3"}, {"p4"}}, one("p5")}},
        OutputCase{{"-m", "4:0,1,2,3", "-n", "5"},
                   {{{"p1"}, {"p2"}, {"p3"}, {"p4"}}, {{"p5"}, {"p6"}}}},
        // A page beyond the modulo reaches into the next group.
        OutputCase{{"-m", "3:3"}, {one("p4")}},
        OutputCase{{"-m", "1:65536"}, {}},  // not cut to page 0
        OutputCase{{"-m", "2:"}, {}}, OutputCase{{"-m"}, {}},
        OutputCase{{"-m", "1:0(-1in,0.5in)"},
                   {one("p1", -kInch, kHalfInch),
                    one("p2", -kInch, kHalfInch),
                    one("p3", -kInch, kHalfInch),
                    one("p4", -kInch, kHalfInch),
                    one("p5", -kInch, kHalfInch),
                    one("p6", -kInch, kHalfInch)}},
        // A unit named once carries to later dimensions, also into a later -m.
        OutputCase{{"-m", "1:0(1cm,0)", "-m", "3:0,2(2,-1)"},
                   {{{"p1"}, {"p3", 2 * kCm, -kCm}}, {{"p4"}, {"p6", 2 * kCm, -kCm}}}},
        OutputCase{{"-m", "2:0(0in,0in),1(0.00001in,0sp)", "-l", "2"}, {{{"p1"}, {"p2"}}}}));

}  // namespace
}  // namespace folvex::test
