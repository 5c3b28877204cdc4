// The command line as RunSettings record it. Every row runs parseCommandLine and compares the
// whole record with the defaults plus the row's changes, so an option that also touches a field
// it should leave alone fails as well.

#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "support/command_line.hpp"
#include "support/expected_text.hpp"

namespace folvex {
namespace {

using test::kUsageText;

constexpr const char* kBadOption = "! Bad option, not one of filmnqrx?";
constexpr const char* kBadFirst = "! Bad first page option (-f).";
constexpr const char* kBadLast = "! Bad last page option (-l).";
constexpr const char* kBadCount = "! Bad number of pages option (-n).";
constexpr const char* kBadInclude = "! Bad page range option (-i).";
constexpr const char* kBadExclude = "! Bad page range option (-x).";
constexpr const char* kBadModulo = "! modulo must lie between 1 and 32";
constexpr const char* kTooManySpecs = "! too many page specifications";
constexpr const char* kOverflow = "! arithmetic overflow in parameter";

constexpr std::int32_t kInch = 4736286;
// 5.5in by the dimension rule: 5 x 4736286 + (4736286 div 10) x 5 + (2 x 6 x 5 + 10) div 20.
constexpr std::int32_t kFiveAndAHalfInches = 5 * kInch + (kInch / 10) * 5 + (2 * 6 * 5 + 10) / 20;
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// parseCommandLine alone: "IN" and "OUT" are plain names, which the recording handler takes
// without opening anything; without "IN" an input name goes first.
test::Parsed parse(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "IN") == args.end()) {
    args.insert(args.begin(), "IN");
  }
  return test::parseOnly(args);
}

void expectRange(const PageRange& actual, const PageRange& expected) {
  EXPECT_EQ(actual.low, expected.low);
  EXPECT_EQ(actual.high, expected.high);
  EXPECT_EQ(actual.lowOccurrence, expected.lowOccurrence);
  EXPECT_EQ(actual.highOccurrence, expected.highOccurrence);
}

// Entries beyond the counts are not compared: nothing reads them.
void expectSettings(const RunSettings& actual, const RunSettings& expected) {
  EXPECT_EQ(actual.firstPage, expected.firstPage);
  EXPECT_EQ(actual.firstOccurrence, expected.firstOccurrence);
  EXPECT_EQ(actual.lastPage, expected.lastPage);
  EXPECT_EQ(actual.lastOccurrence, expected.lastOccurrence);
  EXPECT_EQ(actual.maxPages, expected.maxPages);
  EXPECT_EQ(actual.quiet, expected.quiet);
  ASSERT_EQ(actual.includeCount, expected.includeCount);
  for (std::size_t k = 0; k < static_cast<std::size_t>(expected.includeCount); ++k) {
    SCOPED_TRACE(::testing::Message() << "include entry " << k);
    expectRange(actual.includeRanges[k], expected.includeRanges[k]);
  }
  ASSERT_EQ(actual.excludeCount, expected.excludeCount);
  for (std::size_t k = 0; k < static_cast<std::size_t>(expected.excludeCount); ++k) {
    SCOPED_TRACE(::testing::Message() << "exclude entry " << k);
    expectRange(actual.excludeRanges[k], expected.excludeRanges[k]);
  }
  EXPECT_EQ(actual.modulo, expected.modulo);
  ASSERT_EQ(actual.pageSpecCount, expected.pageSpecCount);
  for (std::size_t k = 0; k < static_cast<std::size_t>(expected.pageSpecCount); ++k) {
    SCOPED_TRACE(::testing::Message() << "page spec " << k);
    const PageSpec& a = actual.pageSpecs[k];
    const PageSpec& e = expected.pageSpecs[k];
    EXPECT_EQ(a.page, e.page);
    EXPECT_EQ(a.fromEnd, e.fromEnd);
    EXPECT_EQ(a.hOffset, e.hOffset);
    EXPECT_EQ(a.vOffset, e.vOffset);
  }
}

// "0,1,...,n-1"
std::string pageList(int n) {
  std::string list;
  for (int k = 0; k < n; ++k) {
    list += (k == 0 ? "" : ",") + std::to_string(k);
  }
  return list;
}

// n single-page items starting at first: "first,first+1,..."
std::string rangeList(int first, int n) {
  std::string list;
  for (int k = 0; k < n; ++k) {
    list += (k == 0 ? "" : ",") + std::to_string(first + k);
  }
  return list;
}

void setSingles(std::array<PageRange, kMaxRanges>& ranges, std::int16_t& count, int n) {
  for (int k = 0; k < n; ++k) {
    ranges[static_cast<std::size_t>(k)] = {k + 1, k + 1, 0, 0};
  }
  count = static_cast<std::int16_t>(n);
}

void setPages(RunSettings& s, int modulo, int n) {
  s.modulo = static_cast<std::int16_t>(modulo);
  s.pageSpecCount = static_cast<std::int16_t>(n);
  for (int k = 0; k < n; ++k) {
    s.pageSpecs[static_cast<std::size_t>(k)] = {k, false, 0, 0};
  }
}

struct Case {
  std::vector<std::string> args;
  std::function<void(RunSettings&)> change;  // applied to the defaults; unused when refused
  const char* failure = nullptr;             // the whole message, or nullptr when accepted
};

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    text += "[" + a + "] ";
  }
  return text;
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    const test::Parsed parsed = parse(c.args);
    if (c.failure != nullptr) {
      EXPECT_EQ(parsed.failure, c.failure);
      continue;
    }
    ASSERT_EQ(parsed.failure, "");
    RunSettings expected = initSettings();
    if (c.change) {
      c.change(expected);
    }
    expectSettings(parsed.settings, expected);
  }
}

TEST(ParseCommandLine, PageLimits) {
  std::vector<Case> cases = {
      {{"-f3"}, [](RunSettings& s) { s.firstPage = 3; }},
      {{"-f", "3"}, [](RunSettings& s) { s.firstPage = 3; }},
      // With nothing after it, -f keeps what it had.
      {{"-f"}, nullptr},
      {{"-f5", "-f"}, [](RunSettings& s) { s.firstPage = 5; }},
      {{"-f", "5x"}, [](RunSettings& s) { s.firstPage = 5; }},
      {{"-f", " \t+7"}, [](RunSettings& s) { s.firstPage = 7; }},
      {{"-f", "-12"}, [](RunSettings& s) { s.firstPage = -12; }},
      {{"-f4", "-f", "+"}, [](RunSettings& s) { s.firstPage = 4; }},
      {{"-f4", "-f", "  -"}, [](RunSettings& s) { s.firstPage = 4; }},
      {{"-f", "x5"}, nullptr, kBadFirst},
      {{"-f", "- 5"}, nullptr, kBadFirst},
      {{"-f", "+-5"}, nullptr, kBadFirst},
      // -f takes whatever follows as its value.
      {{"-f", "-l", "5"}, nullptr, kBadFirst},
      {{"-f", "-?"}, nullptr, kBadFirst},
      {{"-f", "@-3"},
       [](RunSettings& s) {
         s.firstPage = -3;
         s.firstOccurrence = 1;
       }},
      {{"-f(@2)5"},
       [](RunSettings& s) {
         s.firstPage = 5;
         s.firstOccurrence = 2;
       }},
      {{"-f(@0)5"}, [](RunSettings& s) { s.firstPage = 5; }},
      // The character after the count is skipped unseen.
      {{"-f", "(@2x5"},
       [](RunSettings& s) {
         s.firstPage = 5;
         s.firstOccurrence = 2;
       }},
      // A later -f without a prefix keeps the count of an earlier one.
      {{"-f", "@3", "-f", "5"},
       [](RunSettings& s) {
         s.firstPage = 5;
         s.firstOccurrence = 1;
       }},
      {{"-f", "(@3)8", "-f(@0)2"}, [](RunSettings& s) { s.firstPage = 2; }},
      {{"-f", "(@3"}, nullptr, kUsageText},
      {{"-f", "(@"}, nullptr, kUsageText},
      {{"-f", "(@)5"}, nullptr, kUsageText},
      {{"-f", "@x"}, nullptr, kBadFirst},
      {{"-f", "(@99999999999)5"}, nullptr, kOverflow},
      // Counts above 32767 are kept whole.
      {{"-f(@40000)1"},
       [](RunSettings& s) {
         s.firstPage = 1;
         s.firstOccurrence = 40000;
       }},
      {{"-f(@65537)1"},
       [](RunSettings& s) {
         s.firstPage = 1;
         s.firstOccurrence = 65537;
       }},
      // Beyond 32 bits the value saturates.
      {{"-f", "-99999999999"}, [](RunSettings& s) { s.firstPage = kInt32Min; }},
      {{"-f", "-2147483648"}, [](RunSettings& s) { s.firstPage = kInt32Min; }},
      {{"-f", "-2147483649"}, [](RunSettings& s) { s.firstPage = kInt32Min; }},
      {{"-f", "2147483648"}, [](RunSettings& s) { s.firstPage = kInt32Max; }},
      {{"-f", "99999999999999999999999"}, [](RunSettings& s) { s.firstPage = kInt32Max; }},
      {{"-l", "99999999999"}, [](RunSettings& s) { s.lastPage = kInt32Max; }},
      {{"-l", "2147483647"}, [](RunSettings& s) { s.lastPage = kInt32Max; }},
      {{"-l", "-4294967297"}, [](RunSettings& s) { s.lastPage = kInt32Min; }},
      {{"-l9"}, [](RunSettings& s) { s.lastPage = 9; }},
      {{"-l", "(@2)7"},
       [](RunSettings& s) {
         s.lastPage = 7;
         s.lastOccurrence = 2;
       }},
      {{"-l", "@-1", "-f", "@4"},
       [](RunSettings& s) {
         s.lastPage = -1;
         s.lastOccurrence = 1;
         s.firstPage = 4;
         s.firstOccurrence = 1;
       }},
      {{"-l", "x"}, nullptr, kBadLast},
      {{"-l", "(@1)z"}, nullptr, kBadLast},
      {{"-l", "(@7"}, nullptr, kUsageText},
      {{"-n", "4"}, [](RunSettings& s) { s.maxPages = 4; }},
      {{"-n0"}, [](RunSettings& s) { s.maxPages = 0; }},
      {{"-n", "-4"}, [](RunSettings& s) { s.maxPages = -4; }},
      {{"-n", "99999999999"}, [](RunSettings& s) { s.maxPages = kInt32Max; }},
      {{"-n", "-99999999999"}, [](RunSettings& s) { s.maxPages = kInt32Min; }},
      {{"-n", "x"}, nullptr, kBadCount},
      {{"-n", "@3"}, nullptr, kBadCount},  // -n has no occurrence prefix
  };
  runCases(cases);
}

TEST(ParseCommandLine, RangeLists) {
  const std::string twenty = rangeList(1, 20);
  const std::string nextTwenty = rangeList(21, 20);
  std::vector<Case> cases = {
      {{"-i", "3..5,9,@12"},
       [](RunSettings& s) {
         s.includeCount = 3;
         s.includeRanges[0] = {3, 5, 0, 0};
         s.includeRanges[1] = {9, 9, 0, 0};
         s.includeRanges[2] = {12, 12, 1, 1};
       }},
      {{"-i", "3,"},
       [](RunSettings& s) {
         s.includeCount = 1;
         s.includeRanges[0] = {3, 3, 0, 0};
       }},
      // A single value carries its count to both ends; each end of a range has its own.
      {{"-i(@2)4"},
       [](RunSettings& s) {
         s.includeCount = 1;
         s.includeRanges[0] = {4, 4, 2, 2};
       }},
      {{"-i", "(@2)4..@6,7..(@3)1"},
       [](RunSettings& s) {
         s.includeCount = 2;
         s.includeRanges[0] = {4, 6, 2, 1};
         s.includeRanges[1] = {7, 1, 0, 3};
       }},
      {{"-i", "5..3"},
       [](RunSettings& s) {
         s.includeCount = 1;
         s.includeRanges[0] = {5, 3, 0, 0};
       }},
      {{"-i", "007..0"},
       [](RunSettings& s) {
         s.includeCount = 1;
         s.includeRanges[0] = {7, 0, 0, 0};
       }},
      {{"-i(@40000)3"},
       [](RunSettings& s) {
         s.includeCount = 1;
         s.includeRanges[0] = {3, 3, 40000, 40000};
       }},
      // Each -i adds to the list; -x has its own.
      {{"-i", "3", "-x", "4", "-i", "5..7"},
       [](RunSettings& s) {
         s.includeCount = 2;
         s.includeRanges[0] = {3, 3, 0, 0};
         s.includeRanges[1] = {5, 7, 0, 0};
         s.excludeCount = 1;
         s.excludeRanges[0] = {4, 4, 0, 0};
       }},
      {{"-x", "2..4", "-x", "@7"},
       [](RunSettings& s) {
         s.excludeCount = 2;
         s.excludeRanges[0] = {2, 4, 0, 0};
         s.excludeRanges[1] = {7, 7, 1, 1};
       }},
      {{"-i", ""}, nullptr},
      {{"-i"}, nullptr},
      {{"-i", ",3"}, nullptr, kUsageText},
      {{"-i", "3,,5"}, nullptr, kUsageText},
      {{"-i", "-3"}, nullptr, kUsageText},  // range values are unsigned
      {{"-i", "3.."}, nullptr, kUsageText},
      {{"-i", "(@2"}, nullptr, kUsageText},
      {{"-i", "3..(@2"}, nullptr, kUsageText},
      {{"-i", "3.5"}, nullptr, kBadInclude},
      {{"-i", "3-5"}, nullptr, kBadInclude},
      {{"-i", "3;4"}, nullptr, kBadInclude},
      {{"-x", "3.5"}, nullptr, kBadExclude},
      {{"-x", "1,2..3x"}, nullptr, kBadExclude},
      {{"-x", ",1"}, nullptr, kUsageText},
      {{"-i", "1000000010"}, nullptr, kOverflow},
      // Forty items per list over any number of options; the forty-first is refused.
      {{"-i" + twenty, "-i" + nextTwenty},
       [](RunSettings& s) { setSingles(s.includeRanges, s.includeCount, 40); }},
      {{"-i" + twenty, "-i" + nextTwenty, "-i41"}, nullptr, "! too many page ranges (-i)."},
      {{"-i" + twenty + "," + nextTwenty + ",41"}, nullptr, "! too many page ranges (-i)."},
      // A trailing ',' after the fortieth item is no forty-first.
      {{"-i" + twenty + "," + nextTwenty + ","},
       [](RunSettings& s) { setSingles(s.includeRanges, s.includeCount, 40); }},
      {{"-x" + twenty, "-x" + nextTwenty},
       [](RunSettings& s) { setSingles(s.excludeRanges, s.excludeCount, 40); }},
      {{"-x" + twenty, "-x" + nextTwenty, "-x41"}, nullptr, "! too many page ranges (-x)."},
      {{"-i" + twenty + "," + nextTwenty, "-x" + twenty + "," + nextTwenty},
       [](RunSettings& s) {
         setSingles(s.includeRanges, s.includeCount, 40);
         setSingles(s.excludeRanges, s.excludeCount, 40);
       }},
  };
  runCases(cases);
}

TEST(ParseCommandLine, Layouts) {
  const std::string thirtyTwo = "32:" + pageList(32);
  const std::string thirtyThree = "32:" + pageList(33);
  std::vector<Case> cases = {
      {{"-m", "2:0,1"}, [](RunSettings& s) { setPages(s, 2, 2); }},
      {{"-m", "2:0(0in,0in),1(5.5in,0in)"},
       [](RunSettings& s) {
         setPages(s, 2, 2);
         s.pageSpecs[1].hOffset = kFiveAndAHalfInches;
       }},
      {{"-m", "2:0(-1in,2cm)"},
       [](RunSettings& s) {
         setPages(s, 2, 1);
         s.pageSpecs[0].hOffset = -kInch;
         s.pageSpecs[0].vOffset = 2 * 1864680;
       }},
      // Nothing after the colon, or no value at all: no item, so no page.
      {{"-m", "2:"}, [](RunSettings& s) { setPages(s, 2, 0); }},
      {{"-m"}, [](RunSettings& s) { s.pageSpecCount = 0; }},
      {{"-m", "3:0", "-m"}, [](RunSettings& s) { setPages(s, 3, 0); }},
      // Without a colon the modulo stays as it was.
      {{"-m", "0,1"}, [](RunSettings& s) { setPages(s, 1, 2); }},
      {{"-m", "4:0,1", "-m", "1"},
       [](RunSettings& s) {
         setPages(s, 4, 1);
         s.pageSpecs[0].page = 1;
       }},
      {{"-m", "-0"}, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {{"-m", "-"}, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      // The ',' between items is optional before '-', '(' or a digit; an empty item is page 0.
      {{"-m", "4:-1-0(1in,0in)2"},
       [](RunSettings& s) {
         setPages(s, 4, 3);
         s.pageSpecs[0] = {1, true, 0, 0};
         s.pageSpecs[1] = {0, true, kInch, 0};
         s.pageSpecs[2] = {2, false, 0, 0};
       }},
      {{"-m", "2:,1"}, [](RunSettings& s) { setPages(s, 2, 2); }},
      {{"-m", "2:(1in,1in)(2in,2in)"},
       [](RunSettings& s) {
         setPages(s, 2, 2);
         s.pageSpecs[0] = {0, false, kInch, kInch};
         s.pageSpecs[1] = {0, false, 2 * kInch, 2 * kInch};
       }},
      // A page may lie beyond the modulo, and above 32767.
      {{"-m", "1:40000"},
       [](RunSettings& s) {
         setPages(s, 1, 1);
         s.pageSpecs[0].page = 40000;
       }},
      {{"-m", "2:65536"},
       [](RunSettings& s) {
         setPages(s, 2, 1);
         s.pageSpecs[0].page = 65536;
       }},
      {{"-m", "1:0", "-m", "32:0"}, [](RunSettings& s) { setPages(s, 32, 1); }},
      {{"-m", "0:0"}, nullptr, kBadModulo},
      {{"-m", "33:0"}, nullptr, kBadModulo},
      {{"-m", "2x:0"}, nullptr, kUsageText},
      {{"-m", ":0"}, nullptr, kUsageText},
      {{"-m", "x,0:"}, nullptr, kUsageText},
      {{"-m", "2:0(1in)"}, nullptr, kUsageText},
      {{"-m", "2:0(1in,2in"}, nullptr, kUsageText},
      {{"-m", "2:0(1in;2in)"}, nullptr, kUsageText},
      {{"-m", "2:0x"}, nullptr, kUsageText},
      {{"-m", "2:0(.5in,0)"}, nullptr, kUsageText},
      {{"-m", "99999999999:0"}, nullptr, kOverflow},
      {{"-m", "2:0(227in,0)"}, nullptr, kOverflow},
      {{"-m", thirtyTwo}, [](RunSettings& s) { setPages(s, 32, 32); }},
      {{"-m", thirtyThree}, nullptr, kTooManySpecs},
      // -r marks the first item of the layout that stands when it is met.
      {{"-r"}, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {{"-R"}, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {{"-reverse"}, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {{"-r", "-m", "2:0,1"}, [](RunSettings& s) { setPages(s, 2, 2); }},
      {{"-m", "2:0,1", "-r"},
       [](RunSettings& s) {
         setPages(s, 2, 2);
         s.pageSpecs[0].fromEnd = true;
       }},
      {{"-m", "2:1,0", "-r", "-r"},
       [](RunSettings& s) {
         setPages(s, 2, 2);
         s.pageSpecs[0] = {1, true, 0, 0};
         s.pageSpecs[1] = {0, false, 0, 0};
       }},
  };
  runCases(cases);
}

TEST(ParseCommandLine, LettersAndArgumentCount) {
  std::vector<Case> cases = {
      {{"-q"}, [](RunSettings& s) { s.quiet = true; }},
      {{"-Q"}, [](RunSettings& s) { s.quiet = true; }},
      {{"-quiet"}, [](RunSettings& s) { s.quiet = true; }},
      {{"-F", "3"}, nullptr, kBadOption},
      {{"-"}, nullptr, kBadOption},
      {{"-I", "3"}, nullptr, kBadOption},
      {{"-N5"}, nullptr, kBadOption},
      {{"-z"}, nullptr, kBadOption},
      {{"-?"}, nullptr, kUsageText},
      {{"-?x"}, nullptr, kUsageText},
      // The first argument that can't be used ends the run; later ones are not looked at.
      {{"-f", "3", "-?", "-F"}, nullptr, kUsageText},
      {{"-q", "-F", "-?"}, nullptr, kBadOption},
      {{"-?", "-F"}, nullptr, kUsageText},
      {{"-f", "1", "-l", "9", "-n", "5", "IN", "OUT"}, nullptr, kUsageText},
      {{"-f", "1", "-l", "9", "-n5", "IN", "OUT"},
       [](RunSettings& s) {
         s.firstPage = 1;
         s.lastPage = 9;
         s.maxPages = 5;
       }},
      {{"-f1", "-l9", "-n5", "IN", "OUT"},
       [](RunSettings& s) {
         s.firstPage = 1;
         s.lastPage = 9;
         s.maxPages = 5;
       }},
      // Options and file names mix freely.
      {{"-q", "IN", "-r", "OUT", "-n3"},
       [](RunSettings& s) {
         s.quiet = true;
         s.pageSpecs[0].fromEnd = true;
         s.maxPages = 3;
       }},
  };
  runCases(cases);
}

// "--help" and "--version" count wherever they stand, also where an option would take them as
// its value or beyond the seven arguments, and the first of them decides; any other spelling is
// no request, and the parser refuses it as the bad option it is.
TEST(InformationAsked, OnlyTheExactSpellingsCountAnywhere) {
  const std::string help = std::string(kUsageText) + "\n";
  const std::string version = test::kVersionText;
  struct Row {
    std::vector<std::string> args;
    std::string text;  // empty: no request
  };
  const Row rows[] = {
      {{"--help"}, help},
      {{"--version"}, version},
      {{"IN", "OUT", "--help"}, help},
      {{"-f", "--help", "IN"}, help},
      {{"-F", "IN", "--version"}, version},
      {{"--version", "--help"}, version},
      {{"-?", "--help"}, help},
      {{"-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "--help"}, help},
      {{}, ""},
      {{"IN", "OUT"}, ""},
      {{"--hel"}, ""},
      {{"--helpx"}, ""},
      {{"--HELP"}, ""},
      {{"-help"}, ""},
      {{"---help"}, ""},
      {{"--help="}, ""},
      {{"--versio"}, ""},
      {{"--version "}, ""},
      {{"--"}, ""},
      {{"-?"}, ""},
  };
  for (const Row& row : rows) {
    std::vector<const char*> argv = {"folvex"};
    std::string shown;
    for (const std::string& a : row.args) {
      argv.push_back(a.c_str());
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    const std::optional<std::string> text =
        informationAsked(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(text.value_or(""), row.text);
    if (!text && !row.args.empty() && row.args[0].starts_with("--")) {
      EXPECT_EQ(parse(row.args).failure, kBadOption);
    }
  }
}

// File names go to the handler as they are met, in argument order, options between them
// applied; the end of the command line comes once, after the last argument. A refused argument
// stops the parse before the file names after it.
TEST(ParseCommandLine, HandsOnFileNamesInArgumentOrder) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {{"in"}, {"accept in", "finish"}},
      {{"-q", "in", "-r", "out", "-n3", "later"},
       {"accept in", "accept out", "accept later", "finish"}},
      {{"-n", "7", "in"}, {"accept in", "finish"}},  // a value is never a file name
      {{"-q"}, {"finish"}},
      {{"in", "-z", "out"}, {"accept in"}},
      {{"in", "-?", "out"}, {"accept in"}},
      {{"in", "-m", "2:0(1x", "out"}, {"accept in"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(describe(r.args));
    EXPECT_EQ(test::parseOnly(r.args).calls, r.calls);
  }
}

}  // namespace
}  // namespace folvex
