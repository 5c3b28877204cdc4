// The real program on inputs that TeX makes (tests/data/tex): plain TeX, and pLaTeX and upLaTeX
// for Japanese, vertical and horizontal. Every output is read back by dvitype, or by pTeX's
// pdvitype and upTeX's updvitype, which also read dir. Each case states which input pages each
// output page must hold, in which order and at which offsets, worked out by hand from the
// layout rule; the test then checks that the reader accepts the whole output, postamble
// included, and that every placed page still has the commands of its input page, in order,
// dir among them. The Japanese outputs also go through dvipdfmx, which must say nothing of them
// that it does not say of their input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dvi_out/setup_specials.hpp"
#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

// Offsets as folvex reads them: 1in is 4736286 sp, so these halves and whole inches are exact.
constexpr std::int32_t kFourInches = 18945144;
constexpr std::int32_t kFiveAndAHalfInches = 26049573;
constexpr std::int32_t kEightAndAHalfInches = 40258431;
// At \mag=2000 a reader doubles every distance, so offsets are written at half size, rounded
// half away from zero: 5.5in is 13024786.5 DVI units, 1in 2368143, -2cm (-3729360 sp) -1864680.
constexpr std::int32_t kFiveAndAHalfInchesAtMag2000 = 13024787;
constexpr std::int32_t kOneInchAtMag2000 = 2368143;
constexpr std::int32_t kMinusTwoCmAtMag2000 = -1864680;

constexpr const char* kLandscapeSpecial = "xxx 'landscape'";

// One input page on an output page: its sequence number and the offsets it is placed at.
struct Placed {
  int seq;
  std::int32_t h = 0;
  std::int32_t v = 0;
};
using Sheet = std::vector<Placed>;

struct LayoutCase {
  const char* source;  // tests/data/tex/<source>.tex
  const char* name;
  std::vector<std::string> options;
  std::vector<Sheet> expected;  // the output pages in order
  bool quiet = false;
  bool toStandardOutput = false;  // no output name: the DVI goes to standard output
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.source << " " << c.name;
}

// A document of tests/data/tex, the TeX that makes it and the DVI reader that reads it.
struct Source {
  const char* name;
  const char* engine;
  const char* reader;
  bool landscape;  // the first page begins with a landscape special
  bool japanese;   // needs the Japanese TeX tools, and goes through dvipdfmx
};

constexpr Source kSources[] = {
    {"pages", "tex", "dvitype", true, false},
    {"fonts", "tex", "dvitype", false, false},
    {"magnified", "tex", "dvitype", false, false},
    {"long", "tex", "dvitype", false, false},
    {"tate", "platex", "pdvitype", false, true},
    {"utate", "uplatex", "updvitype", false, true},
    {"yoko", "platex", "pdvitype", false, true},
};

struct Input {
  fs::path dvi;
  const Source* source = nullptr;
  DviListing listing;  // the reader's, made on first use
  bool listed = false;
};

// Every DVI file is made once per test suite, in a temporary directory, and shared by its tests.
class TexInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unavailable_ = missingTexTools();
    if (!unavailable_.empty()) {
      return;
    }
    dir_ = std::make_unique<TempDir>("folvex-texe2e-");
    japaneseUnavailable_ = missingJapaneseTexTools();
    // pLaTeX and upLaTeX take a tenth of a second a document, and ctest runs every test in a
    // process of its own: their documents are made when a test first asks for one.
    for (const Source& source : kSources) {
      if (!source.japanese) {
        make(source);
      }
    }
    // Every input uses TeX's Computer Modern fonts: when dvitype finds none of them for the
    // first, it finds none for the others.
    if (inputs_.count("pages") != 0 && input("pages").listing.missingTfm) {
      unavailable_ = "dvitype cannot open the TFM files of TeX's fonts (Debian texlive-base)";
    }
  }

  static void TearDownTestSuite() {
    inputs_.clear();
    dir_.reset();
    broken_.clear();
  }

  void SetUp() override {
    if (!unavailable_.empty()) {
      if (inCi()) {
        FAIL() << unavailable_ << "; CI must have them";
      }
      GTEST_SKIP() << unavailable_;
    }
    ASSERT_TRUE(broken_.empty()) << broken_;
  }

  // Whether the tools for this document are here; a test of one that is not skips, or fails in
  // CI, which must have them.
  static bool sourceAvailable(const std::string& name) {
    const auto source = std::find_if(
        std::begin(kSources), std::end(kSources), [&](const Source& s) { return s.name == name; });
    if (source == std::end(kSources) || !source->japanese || japaneseUnavailable_.empty()) {
      return true;
    }
    if (inCi()) {
      ADD_FAILURE() << japaneseUnavailable_ << "; CI must have them";
    }
    return false;
  }
  static const std::string& japaneseUnavailable() { return japaneseUnavailable_; }

  // Listed when a test first asks, since listing the long input costs more than making it and
  // ctest runs every test in a process of its own.
  static const Input& input(const std::string& name) {
    if (inputs_.count(name) == 0) {
      for (const Source& source : kSources) {
        if (source.name == name && make(source)) {
          break;
        }
      }
      if (inputs_.count(name) == 0) {
        throw std::runtime_error("no input " + name + ":\n" + broken_);  // fails the test
      }
    }
    Input& in = inputs_.at(name);
    if (!in.listed) {
      in.listing = listDvi(in.dvi, in.source->reader);
      in.listed = true;
    }
    return in;
  }
  static const fs::path& workDir() { return dir_->path(); }

 private:
  static bool make(const Source& source) {
    const TexResult tex =
        makeDvi(fs::path(FOLVEX_TEST_DATA) / "tex" / (std::string(source.name) + ".tex"),
                dir_->path(),
                source.engine);
    if (!tex.problem.empty()) {
      broken_ += tex.problem + "\n";
      return false;
    }
    inputs_[source.name] = Input{tex.dvi, &source, {}, false};
    return true;
  }

  static inline std::string unavailable_;
  static inline std::string japaneseUnavailable_;
  static inline std::string broken_;
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::map<std::string, Input> inputs_;
};

// What TeX made must read cleanly before anything made from it is judged.
::testing::AssertionResult readsCleanly(const Input& in) {
  if (in.listing.problems.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << in.source->reader << " on the input " << in.dvi << ":\n"
                                       << describeProblems(in.listing);
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The font number of a selection ("fntnum23", "fnt1 70"); -1 for any other command.
int selectedFont(const std::string& command) {
  if (startsWith(command, "fntnum")) {
    return std::stoi(command.substr(6));
  }
  if (startsWith(command, "fnt1 ")) {
    return std::stoi(command.substr(5));
  }
  return -1;
}

// The font number of a definition ("fntdef1 23: cmbx10---..."); -1 for any other command.
int definedFont(const std::string& command) {
  return startsWith(command, "fntdef") ? std::stoi(command.substr(8)) : -1;
}

// Whether dvitype's line for a command is a special that sets up the document.
bool isSetup(const std::string& text) {
  if (!startsWith(text, "xxx '") || text.back() != '\'') {
    return false;
  }
  const std::string special = text.substr(5, text.size() - 6);
  return isSetupSpecial(
      std::span(reinterpret_cast<const std::uint8_t*>(special.data()), special.size()));
}

// A page's commands as dvitype lists them, reduced to what copying a page must keep:
// - byte offsets are gone (the ListedCommand text never has them): every command moves;
// - font definitions are left out: TeX defines a font on the first page that uses it, folvex
//   drops in-page definitions and writes the postamble's copy right before the font's first
//   selection in output order, which checkFonts looks at separately;
// - a selection is its font number: fnt1 n with n <= 63 is written as fnt_num_n;
// - on the first input page the landscape special is left out: folvex moves it to the head of
//   the first output page, wherever that page lands; so are the setup specials (which texts
//   those are, isSetupSpecial says) when that page is not the first placement;
// - dvitype's "[text]" lines are not commands and never reach the listing's pages.
// The bop counts are compared on their own: folvex numbers its output pages 1, 2, 3, ...
std::vector<std::string> pageBody(const ListedPage& page, bool dropLandscape,
                                  bool dropSetup = false) {
  std::vector<std::string> body;
  for (const ListedCommand& command : page.commands) {
    if (definedFont(command.text) >= 0 ||
        (dropLandscape && startsWith(command.text, "xxx 'landscape")) ||
        (dropSetup && isSetup(command.text))) {
      continue;
    }
    const int font = selectedFont(command.text);
    body.push_back(font >= 0 ? "fntnum" + std::to_string(font) : command.text);
  }
  return body;
}

// The output page that holds these placed pages: on the first page the landscape special, and
// the first input page's setup specials where setupMoves, then each placed page inside push and
// pop, moved by right4 and down4 where it has an offset.
std::vector<std::string> expectedSheet(const Input& in, const Sheet& sheet, bool first,
                                       bool setupMoves) {
  std::vector<std::string> expected;
  if (first && in.source->landscape) {
    expected.push_back(kLandscapeSpecial);
  }
  if (first && setupMoves) {
    for (const ListedCommand& command : in.listing.pages.at(0).commands) {
      if (isSetup(command.text)) {
        expected.push_back(command.text);
      }
    }
  }
  for (const Placed& placed : sheet) {
    expected.push_back("push");
    if (placed.h != 0) {
      expected.push_back("right4 " + std::to_string(placed.h));
    }
    if (placed.v != 0) {
      expected.push_back("down4 " + std::to_string(placed.v));
    }
    const std::vector<std::string> body =
        pageBody(in.listing.pages.at(static_cast<std::size_t>(placed.seq - 1)),
                 in.source->landscape && placed.seq == 1,
                 setupMoves && placed.seq == 1);
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back("pop");
  }
  return expected;
}

// Where two command lists part, with a little context; empty when they are equal.
std::string difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
    ++i;
  }
  if (i == expected.size() && i == actual.size()) {
    return "";
  }
  const auto show = [i](const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t k = i < 3 ? 0 : i - 3; k < list.size() && k < i + 3; ++k) {
      text += (k == i ? "  > " : "    ") + list[k] + "\n";
    }
    return text;
  };
  return "commands differ at " + std::to_string(i) + " (of " + std::to_string(expected.size()) +
         " expected, " + std::to_string(actual.size()) + " written)\nexpected:\n" + show(expected) +
         "written:\n" + show(actual);
}

// Each font is defined once, right before its first selection, with the input's definition;
// selections use the shortest form; the postamble defines exactly the fonts selected, in
// increasing order, under the input's names.
void checkFonts(const DviListing& in, const DviListing& out) {
  std::map<int, std::string> inputDefinitions;
  for (const ListedPage& page : in.pages) {
    for (const ListedCommand& command : page.commands) {
      if (definedFont(command.text) >= 0) {
        inputDefinitions.emplace(definedFont(command.text), command.text);
      }
    }
  }
  std::set<int> defined;
  std::set<int> selected;
  for (const ListedPage& page : out.pages) {
    for (std::size_t i = 0; i < page.commands.size(); ++i) {
      const std::string& command = page.commands[i].text;
      if (const int font = definedFont(command); font >= 0) {
        EXPECT_TRUE(defined.insert(font).second) << "font " << font << " defined twice";
        EXPECT_EQ(command, inputDefinitions[font]);
        ASSERT_LT(i + 1, page.commands.size()) << command << " ends page " << page.counts;
        EXPECT_EQ(selectedFont(page.commands[i + 1].text), font)
            << command << " at " << page.commands[i].offset << " is followed by "
            << page.commands[i + 1].text;
      } else if (const int used = selectedFont(command); used >= 0) {
        EXPECT_FALSE(used <= 63 && startsWith(command, "fnt1 "))
            << command << " at " << page.commands[i].offset;
        EXPECT_TRUE(defined.count(used) == 1) << command << " before its definition";
        selected.insert(used);
      }
    }
  }
  EXPECT_EQ(defined, selected);

  std::map<int, std::string> inputNames;
  for (const ListedFont& font : in.postambleFonts) {
    inputNames[font.number] = font.name;
  }
  std::vector<int> postambleFonts;
  for (const ListedFont& font : out.postambleFonts) {
    postambleFonts.push_back(font.number);
    EXPECT_EQ(font.name, inputNames[font.number]) << "font " << font.number;
  }
  EXPECT_EQ(postambleFonts, std::vector<int>(selected.begin(), selected.end()));
}

// Specials keep their own width: TeX writes xxx1 below 256 bytes of text and xxx4 above, and
// dvitype's listing does not tell them apart, so the opcode is read from the file itself.
void checkSpecialWidths(const fs::path& dvi, const DviListing& listing) {
  const Bytes bytes = readFile(dvi);
  for (const ListedPage& page : listing.pages) {
    for (const ListedCommand& command : page.commands) {
      if (!startsWith(command.text, "xxx '")) {
        continue;
      }
      const std::size_t length = command.text.size() - 6;  // without xxx, blank and quotes
      const auto at = static_cast<std::size_t>(command.offset);
      ASSERT_LT(at + 5, bytes.size());
      if (length < 256) {
        EXPECT_EQ(bytes[at], op::xxx1) << command.text << " at " << at;
      } else {
        EXPECT_EQ(bytes[at], op::xxx1 + 3) << "a special of " << length << " bytes at " << at;
        EXPECT_EQ(readUnsigned(bytes, at + 1, 4), length) << "at " << at;
      }
    }
  }
}

// The identifier after post_post: the last byte before the trailer's 223s; -1 without one.
int trailerId(const Bytes& bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == kTrailerFill) {
    --end;
  }
  return end > 0 ? bytes[end - 1] : -1;
}

// dvipdfmx's warnings on a file, one a line; a failed run is one too.
std::set<std::string> dvipdfmxWarnings(const fs::path& dvi) {
  fs::path pdf = dvi;
  pdf.replace_extension(".pdf");
  const ProcessResult run = runProgram("dvipdfmx", {"-o", pdf.string(), dvi.string()});
  std::set<std::string> warnings;
  if (run.status != 0 || !fs::exists(pdf)) {
    warnings.insert("dvipdfmx ended with status " + std::to_string(run.status) + ": " + run.errors);
  }
  std::size_t start = 0;
  while (start < run.errors.size()) {
    const std::size_t end = std::min(run.errors.find('\n', start), run.errors.size());
    const std::string line = run.errors.substr(start, end - start);
    if (line.find("warning") != std::string::npos || line.find("rror") != std::string::npos) {
      warnings.insert(line);
    }
    start = end + 1;
  }
  return warnings;
}

class TexLayout : public TexInputs, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TexLayout, OutputIsReadableAndHoldsThePlacedPages) {
  const LayoutCase& c = GetParam();
  if (!sourceAvailable(c.source)) {
    GTEST_SKIP() << japaneseUnavailable();
  }
  const Input& in = input(c.source);
  ASSERT_TRUE(readsCleanly(in));
  const std::string inputName = std::string(c.source) + ".dvi";
  const std::string outputName = std::string(c.source) + "-" + c.name + ".dvi";
  const fs::path output = workDir() / outputName;

  std::vector<std::string> args = c.options;
  args.push_back(inputName);
  if (!c.toStandardOutput) {
    args.push_back(outputName);
  }
  const ProcessResult run =
      runFolvex(args, c.toStandardOutput ? output.string() : "", workDir().string());
  ASSERT_EQ(run.status, 0) << run.errors;

  // The progress display shows each placed page's sequence number, in the order of copying;
  // no case places enough pages to fill the 76 columns after which it breaks the line.
  std::string progress;
  for (const Sheet& sheet : c.expected) {
    for (const Placed& placed : sheet) {
      progress += '[';
      progress += std::to_string(placed.seq);
      progress += "] ";
    }
  }
  if (c.quiet) {
    EXPECT_EQ(run.errors, "");
  } else if (c.toStandardOutput) {
    EXPECT_EQ(run.errors, progress);
  } else {
    EXPECT_EQ(run.errors,
              std::string(kBannerLine) + inputName + " -> " + outputName + "\n" + progress);
  }

  const DviListing out = listDvi(output, in.source->reader);
  ASSERT_TRUE(out.problems.empty()) << in.source->reader << " on " << output << ":\n"
                                    << describeProblems(out);
  // A file that uses dir says so in its trailer, and its output does too; the preamble's
  // identifier is copied with the rest of the preamble.
  const Bytes outputBytes = readFile(output);
  const Bytes inputBytes = readFile(in.dvi);
  EXPECT_EQ(trailerId(outputBytes), trailerId(inputBytes));
  ASSERT_GT(outputBytes.size(), 1u);
  EXPECT_EQ(outputBytes[1], inputBytes[1]);
  EXPECT_EQ(out.comment, "folvex output");
  EXPECT_EQ(out.magnification, in.listing.magnification);
  EXPECT_EQ(out.postamblePages, static_cast<std::int32_t>(c.expected.size()));
  // One level more than the input for the push around each placed page.
  EXPECT_EQ(out.stackDepth, in.listing.stackDepth + 1);

  // folvex keeps the input's l and u, the tallest and the widest page, also when offsets push
  // the placed pages further; dvitype then notes how far they reach, which must be no further
  // than the input's pages moved by the largest offset.
  std::int64_t reachH = 0;
  std::int64_t reachV = 0;
  for (const Sheet& sheet : c.expected) {
    for (const Placed& placed : sheet) {
      reachH = std::max<std::int64_t>(reachH, std::abs(placed.h));
      reachV = std::max<std::int64_t>(reachV, std::abs(placed.v));
    }
  }
  EXPECT_LE(out.observedMaxH, reachH == 0 ? -1 : in.listing.maxH + reachH);
  EXPECT_LE(out.observedMaxV, reachV == 0 ? -1 : in.listing.maxV + reachV);
  EXPECT_EQ(out.maxH, in.listing.maxH);
  EXPECT_EQ(out.maxV, in.listing.maxV);

  ASSERT_EQ(out.pages.size(), c.expected.size());
  for (std::size_t k = 0; k < c.expected.size(); ++k) {
    SCOPED_TRACE("output page " + std::to_string(k + 1));
    EXPECT_EQ(out.pages[k].counts, std::to_string(k + 1));
    const bool setupMoves = c.expected[0].at(0).seq != 1;
    EXPECT_EQ(difference(expectedSheet(in, c.expected[k], k == 0, setupMoves),
                         pageBody(out.pages[k], false)),
              "");
  }
  checkFonts(in.listing, out);
  checkSpecialWidths(output, out);
  if (in.source->japanese) {
    const std::set<std::string> before = dvipdfmxWarnings(in.dvi);
    for (const std::string& warning : dvipdfmxWarnings(output)) {
      EXPECT_EQ(before.count(warning), 1u) << "dvipdfmx on " << output << ": " << warning;
    }
  }
}

constexpr std::int32_t kHalf = kFiveAndAHalfInches;
constexpr std::int32_t kDown = kEightAndAHalfInches;

// pages.tex has nine pages whose \count0 runs -1, -2, -3, 1, 2, 3, 1, 2, 3.
const LayoutCase kCases[] = {
    {"pages", "all", {}, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}, {{6}}, {{7}}, {{8}}, {{9}}}},
    {"pages",
     "reversed_to_standard_output",
     {"-r"},
     {{{9}}, {{8}}, {{7}}, {{6}}, {{5}}, {{4}}, {{3}}, {{2}}, {{1}}},
     false,
     true},
    {"pages",
     "first_and_last_quiet",
     {"-q", "-f", "3", "-l7"},
     {{{3}}, {{4}}, {{5}}, {{6}}, {{7}}},
     true},
    {"pages", "include_and_exclude", {"-i", "2..4,8", "-x3"}, {{{2}}, {{4}}, {{8}}}},
    // The first page whose \count0 is -2 (sequence 2) to the second one whose \count0 is 2 (8).
    {"pages",
     "count0_occurrence_bounds",
     {"-f", "@-2", "-l", "(@2)2"},
     {{{2}}, {{3}}, {{4}}, {{5}}, {{6}}, {{7}}, {{8}}}},
    // The appendix (the second 1 to the second 3), without its own page 2.
    {"pages", "count0_occurrence_ranges", {"-i", "(@2)1..(@2)3", "-x", "(@2)2"}, {{{7}}, {{9}}}},
    {"pages", "at_most_four", {"-n", "4"}, {{{1}}, {{2}}, {{3}}, {{4}}}},
    // The cap comes first: the first four pages, reversed.
    {"pages", "at_most_four_reversed", {"-n4", "-r"}, {{{4}}, {{3}}, {{2}}, {{1}}}},
    {"pages",
     "two_up",
     {"-m", "2:0,1(5.5in,0in)"},
     {{{1}, {2, kHalf}}, {{3}, {4, kHalf}}, {{5}, {6, kHalf}}, {{7}, {8, kHalf}}, {{9}}}},
    // Groups counted from the end of 10 slots: the odd page out comes first, alone.
    {"pages",
     "two_up_from_end",
     {"-m", "2:-0,-1(5.5in,0in)"},
     {{{9}}, {{7}, {8, kHalf}}, {{5}, {6, kHalf}}, {{3}, {4, kHalf}}, {{1}, {2, kHalf}}}},
    {"pages", "odd", {"-m", "2:0"}, {{{1}}, {{3}}, {{5}}, {{7}}, {{9}}}},
    // The first input page is not placed; its landscape special still heads the output.
    {"pages", "even", {"-m", "2:1"}, {{{2}}, {{4}}, {{6}}, {{8}}}},
    // A folded booklet: nine pages fill three sheets of four (12 slots). Each sheet has two
    // pages from the front of the book and two from the back: outside last|first, inside
    // second|second-last; slots 10 to 12 are blank. Printed in two runs, fronts and backs.
    {"pages",
     "booklet_fronts",
     {"-m", "4:-3,0(5.5in,0in)"},
     {{{1, kHalf}}, {{8}, {5, kHalf}}, {{4}, {9, kHalf}}}},
    {"pages",
     "booklet_backs",
     {"-m", "4:1,-2(5.5in,0in)"},
     {{{2}}, {{6}, {7, kHalf}}, {{3, kHalf}}}},
    // Both sides of each sheet on one tall page, the back under the front, to proof-read.
    {"pages",
     "booklet_proof",
     {"-m", "4:-3,0(5.5in,0in),1(0in,8.5in),-2(5.5in,8.5in)"},
     {{{1, kHalf}, {2, 0, kDown}},
      {{8}, {5, kHalf}, {6, 0, kDown}, {7, kHalf, kDown}},
      {{4}, {9, kHalf}, {3, kHalf, kDown}}}},

    // fonts.tex: 70 sizes of cmr10 over four pages, font numbers 50 to 119.
    {"fonts", "all", {}, {{{1}}, {{2}}, {{3}}, {{4}}}},
    {"fonts", "reversed", {"-r"}, {{{4}}, {{3}}, {{2}}, {{1}}}},
    // Page 3 reuses sizes from page 1, which is left out.
    {"fonts", "last_two", {"-i", "3..4"}, {{{3}}, {{4}}}},
    {"fonts",
     "two_up_swapped",
     {"-m", "2:1,0(4in,0in)"},
     {{{2}, {1, kFourInches}}, {{4}, {3, kFourInches}}}},

    // magnified.tex: three pages at \mag=2000.
    {"magnified",
     "two_up",
     {"-m", "2:0,1(5.5in,0in)"},
     {{{1}, {2, kFiveAndAHalfInchesAtMag2000}}, {{3}}}},
    {"magnified",
     "shifted",
     {"-m", "0(1in,-2cm)"},
     {{{1, kOneInchAtMag2000, kMinusTwoCmAtMag2000}},
      {{2, kOneInchAtMag2000, kMinusTwoCmAtMag2000}},
      {{3, kOneInchAtMag2000, kMinusTwoCmAtMag2000}}}},

    // long.tex: sixteen pages of some 4 kB each.
    {"long",
     "all",
     {},
     {{{1}},
      {{2}},
      {{3}},
      {{4}},
      {{5}},
      {{6}},
      {{7}},
      {{8}},
      {{9}},
      {{10}},
      {{11}},
      {{12}},
      {{13}},
      {{14}},
      {{15}},
      {{16}}}},
    {"long",
     "reversed_quiet",
     {"-r", "-q"},
     {{{16}},
      {{15}},
      {{14}},
      {{13}},
      {{12}},
      {{11}},
      {{10}},
      {{9}},
      {{8}},
      {{7}},
      {{6}},
      {{5}},
      {{4}},
      {{3}},
      {{2}},
      {{1}}},
     true},
    {"long",
     "two_up",
     {"-m", "2:0,1(5.5in,0in)"},
     {{{1}, {2, kHalf}},
      {{3}, {4, kHalf}},
      {{5}, {6, kHalf}},
      {{7}, {8, kHalf}},
      {{9}, {10, kHalf}},
      {{11}, {12, kHalf}},
      {{13}, {14, kHalf}},
      {{15}, {16, kHalf}}}},
};

// Right to left, as vertical writing is read: the first page of each pair on the right.
constexpr std::int32_t kA5Width = 27597264;  // 148mm

// tate.tex: four vertical pages by pLaTeX, utate.tex three by upLaTeX; yoko.tex three
// horizontal pages by pLaTeX, without dir.
const LayoutCase kJapaneseCases[] = {
    {"tate", "all", {}, {{{1}}, {{2}}, {{3}}, {{4}}}},
    {"tate", "reversed", {"-r"}, {{{4}}, {{3}}, {{2}}, {{1}}}},
    {"tate",
     "two_up_right_to_left",
     {"-m", "2:1,0(148mm,0mm)"},
     {{{2}, {1, kA5Width}}, {{4}, {3, kA5Width}}}},
    {"tate", "include_quiet", {"-q", "-i", "1,3..4"}, {{{1}}, {{3}}, {{4}}}, true},
    {"tate", "booklet_fronts", {"-m", "4:-3,0(148mm,0mm)"}, {{{4}, {1, kA5Width}}}},
    {"utate", "all", {}, {{{1}}, {{2}}, {{3}}}},
    {"utate", "reversed_to_standard_output", {"-r"}, {{{3}}, {{2}}, {{1}}}, false, true},
    {"utate",
     "two_up_right_to_left",
     {"-m", "2:1,0(148mm,0mm)"},
     {{{2}, {1, kA5Width}}, {{3, kA5Width}}}},
    {"utate", "include", {"-i", "2"}, {{{2}}}},
    {"yoko", "all", {}, {{{1}}, {{2}}, {{3}}}},
    {"yoko", "reversed", {"-r"}, {{{3}}, {{2}}, {{1}}}},
    {"yoko", "two_up", {"-m", "2:0,1(148mm,0mm)"}, {{{1}, {2, kA5Width}}, {{3}}}},
    {"yoko", "include", {"-i", "2..3"}, {{{2}}, {{3}}}},
};

INSTANTIATE_TEST_SUITE_P(JapaneseLayouts, TexLayout, ::testing::ValuesIn(kJapaneseCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           return std::string(param.param.source) + "_" + param.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Layouts, TexLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           return std::string(param.param.source) + "_" + param.param.name;
                         });

// The cases above rely on these properties of what TeX made.
TEST_F(TexInputs, InputsHaveWhatTheCasesRelyOn) {
  for (const char* name : {"pages", "fonts", "magnified"}) {
    ASSERT_TRUE(readsCleanly(input(name)));
  }
  const DviListing& pages = input("pages").listing;
  std::vector<std::string> counts;
  for (const ListedPage& page : pages.pages) {
    counts.push_back(page.counts);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"-1", "-2", "-3", "1", "2", "3", "1", "2", "3"}));
  ASSERT_FALSE(pages.pages[0].commands.empty());
  EXPECT_EQ(pages.pages[0].commands[0].text, kLandscapeSpecial);
  std::size_t longest = 0;
  for (const ListedPage& page : pages.pages) {
    for (const ListedCommand& command : page.commands) {
      if (startsWith(command.text, "xxx '")) {
        longest = std::max(longest, command.text.size() - 6);
      }
    }
  }
  EXPECT_GT(longest, 255u);
  checkSpecialWidths(input("pages").dvi, pages);

  const DviListing& fonts = input("fonts").listing;
  EXPECT_GT(fonts.postambleFonts.size(), 64u);
  bool fnt1 = false;
  bool fntNum = false;
  bool firstUsedLater = false;
  for (std::size_t k = 0; k < fonts.pages.size(); ++k) {
    for (const ListedCommand& command : fonts.pages[k].commands) {
      fnt1 = fnt1 || startsWith(command.text, "fnt1 ");
      fntNum = fntNum || startsWith(command.text, "fntnum");
      firstUsedLater = firstUsedLater || (k > 0 && definedFont(command.text) >= 0);
    }
  }
  EXPECT_TRUE(fnt1);
  EXPECT_TRUE(fntNum);
  EXPECT_TRUE(firstUsedLater);

  EXPECT_EQ(input("magnified").listing.magnification, 2000);
}

// The Japanese cases rely on these: pTeX and upTeX write dir in their vertical pages, inside
// push and pop, and say 3 in the trailer; the horizontal document has neither. upTeX's fonts
// take characters beyond JIS, set3 for one outside Unicode's first plane.
TEST_F(TexInputs, JapaneseInputsHaveWhatTheCasesRelyOn) {
  struct Expect {
    const char* name;
    int id;
    std::size_t pages;
  };
  for (const Expect& e : {Expect{"tate", 3, 4}, Expect{"utate", 3, 3}, Expect{"yoko", 2, 3}}) {
    SCOPED_TRACE(e.name);
    if (!sourceAvailable(e.name)) {
      GTEST_SKIP() << japaneseUnavailable();
    }
    const Input& in = input(e.name);
    ASSERT_TRUE(readsCleanly(in));
    EXPECT_EQ(trailerId(readFile(in.dvi)), e.id);
    EXPECT_EQ(readFile(in.dvi)[1], kDviId);
    ASSERT_EQ(in.listing.pages.size(), e.pages);
    for (const ListedPage& page : in.listing.pages) {
      int depth = 0;
      bool dir = false;
      bool nested = false;
      for (const ListedCommand& command : page.commands) {
        depth += command.text == "push" ? 1 : command.text == "pop" ? -1 : 0;
        if (startsWith(command.text, "dir ")) {
          dir = true;
          nested = nested || depth > 0;
        }
      }
      EXPECT_EQ(dir, e.id == 3) << "page " << page.counts;
      EXPECT_EQ(nested, e.id == 3) << "page " << page.counts;
    }
  }
  const auto has = [](const Input& in, const std::string& text) {
    for (const ListedPage& page : in.listing.pages) {
      for (const ListedCommand& command : page.commands) {
        if (command.text == text) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(has(input("tate"), "dir 0"));  // the box of Latin text on the third page
  EXPECT_TRUE(has(input("utate"), "dir 0"));
  EXPECT_TRUE(has(input("utate"), "set3 134071(\"20BB7) type=0"));  // 𠮷
}

// The check above is only as good as the listing parser: dvitype's complaints about damaged
// copies of a TeX-made file must all come out as problems.
TEST_F(TexInputs, DamageThatDvitypeReportsIsAProblem) {
  const Input& in = input("pages");
  ASSERT_TRUE(readsCleanly(in));
  const Bytes good = readFile(in.dvi);
  const auto post = static_cast<std::size_t>(in.listing.postambleOffset);
  const auto secondBop = static_cast<std::size_t>(in.listing.pages[1].offset);
  std::size_t firstChar = 0;
  for (const ListedCommand& command : in.listing.pages[0].commands) {
    if (startsWith(command.text, "setchar")) {
      firstChar = static_cast<std::size_t>(command.offset);
      break;
    }
  }
  ASSERT_NE(firstChar, 0u);

  std::size_t id = good.size() - 1;
  while (good[id] == kTrailerFill) {
    --id;
  }

  struct Damage {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  const auto plusOne = [&good](std::size_t at) { return static_cast<std::uint8_t>(good[at] + 1); };
  const Damage damages[] = {
      {"stack depth claimed too low", post + 26, static_cast<std::uint8_t>(good[post + 26] - 1)},
      {"page count too high", post + 28, plusOne(post + 28)},
      {"back-pointer of the second page", secondBop + 44, plusOne(secondBop + 44)},
      {"postamble pointer to the last page", post + 4, plusOne(post + 4)},
      {"undefined opcode in a page", firstChar, 250},
      {"eop of the first page gone", secondBop - 1, op::nop},
      {"checksum of the first postamble font", post + 31, plusOne(post + 31)},
      {"trailer identification", id, kDviId + 1},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes bad = good;
    ASSERT_LT(damage.at, bad.size());
    ASSERT_NE(bad[damage.at], damage.value);
    bad[damage.at] = damage.value;
    const TempFile file(bad);
    EXPECT_FALSE(listDvi(file.path()).problems.empty());
  }
  EXPECT_FALSE(listDvi(TempFile(Bytes(good.begin(), good.end() - 8)).path()).problems.empty())
      << "truncated";
  EXPECT_TRUE(listDvi(TempFile(good).path()).problems.empty());
}

}  // namespace
}  // namespace folvex::test
