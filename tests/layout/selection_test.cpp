// Page bounds given by occurrence, resolved against the pages' \count0 values, and the
// selection test that the layout loop asks for every input page.

#include "layout/selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "cli/report.hpp"
#include "cli/settings.hpp"

namespace folvex {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Checks how page bounds become sequence numbers and then decide which input pages are taken. The
// tests build small page directories in memory, first trying the lookup alone, then resolution
// over a whole RunSettings, then the selection itself. Resolution rewrites the bounds in place, so
// it has to run before selection, which compares plain sequence numbers with the limits and
// ranges; the last test runs both steps in that order. Most tests are tables whose entries are
// lambdas that change a fresh initSettings() value, so no case sees what another one set. The text
// below is compared whole, so a change of wording in the message fails these tests.
constexpr const char* kNotFound = "! Page specified not found";

// Sequence numbers count from 1, so the value at index i belongs to page i + 1. The bop positions
// are only filler of matching length, as these tests read no page from a file.
PageDirectory directory(std::vector<std::int32_t> count0) {
  PageDirectory pages;
  // The size has to be read here and on the next line, before count0 is moved from; afterwards its
  // content is no longer specified.
  pages.totalPages = static_cast<std::int32_t>(count0.size());
  pages.bopPositions.assign(count0.size(), 0);
  pages.count0Values = std::move(count0);
  return pages;
}

// Numbering restarted halfway: \count0 runs 1, 2, 1, 2.
PageDirectory restarted() {
  return directory({1, 2, 1, 2});
}

TEST(FindOccurrenceTest, CountsMatchingPagesInFileOrder) {
  const struct {
    std::int32_t value;
    std::int32_t k;
    std::int32_t seq;  // 0: not found
  } cases[] = {
      {1, 1, 1},
      {1, 2, 3},
      {2, 1, 2},
      {2, 2, 4},
      {1, 3, 0},
      {3, 1, 0},
      {1, -1, 0},
  };
  const PageDirectory pages = restarted();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "occurrence " << c.k << " of " << c.value);
    // Pages are numbered from 1, so 0 is free to mark a case that must throw.
    if (c.seq == 0) {
      EXPECT_THAT([&] { findOccurrence(pages, c.value, c.k); },
                  ThrowsMessage<FatalError>(StrEq(kNotFound)));
    } else {
      EXPECT_EQ(findOccurrence(pages, c.value, c.k), c.seq);
    }
  }
  // All 32 bits of \count0 are compared.
  const PageDirectory wide = directory({65536, 0, -65536, -1, 65535});
  EXPECT_EQ(findOccurrence(wide, -1, 1), 4);
  // The values -1 and 65535 share their low 16 bits, so a comparison of those bits alone would
  // stop at page 4.
  EXPECT_EQ(findOccurrence(wide, 65535, 1), 5);
  // In the low 16 bits 65536, 0 and -65536 are all zero; a narrower comparison would give page 1
  // here instead of 3.
  EXPECT_EQ(findOccurrence(wide, -65536, 1), 3);
}

// One run of resolveOccurrences: given and expected are each applied to their own fresh settings,
// so a bound that neither mentions must keep its initial value.
struct ResolveCase {
  const char* name;
  std::function<void(RunSettings&)> given;
  // The bounds afterwards; for a failing case, as the failure left them: the bounds resolved
  // before it are rewritten, the later ones still hold their \count0 values.
  std::function<void(RunSettings&)> expected;
  bool fails = false;
};

// A bound by occurrence: the k-th page whose \count0 is value.
void byOccurrence(std::int32_t& bound, std::int32_t& occurrence, std::int32_t value,
                  std::int32_t k) {
  // Until it is resolved, the bound holds a \count0 value; resolution replaces it with a sequence
  // number. In the restarted file, value 2 with k 2 turns into 4.
  bound = value;
  occurrence = k;
}

// Compares the bounds alone, leaving out occurrences and range counts. It goes through the whole
// arrays, not just the entries in use, because resolution reaches unused entries too. One index
// serves both arrays, so they must be equally long.
void comparable(const RunSettings& a, const RunSettings& b) {
  EXPECT_EQ(a.firstPage, b.firstPage);
  EXPECT_EQ(a.lastPage, b.lastPage);
  for (std::size_t i = 0; i < a.includeRanges.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "entry " << i);
    EXPECT_EQ(a.includeRanges[i].low, b.includeRanges[i].low);
    EXPECT_EQ(a.includeRanges[i].high, b.includeRanges[i].high);
    EXPECT_EQ(a.excludeRanges[i].low, b.excludeRanges[i].low);
    EXPECT_EQ(a.excludeRanges[i].high, b.excludeRanges[i].high);
  }
}

// The failing cases pin down the order: firstPage, lastPage, then for each entry exclude low,
// exclude high, include low, include high. Each plants a bound that cannot be found and, after it,
// one that could be, whose unchanged value shows that resolution stopped.
TEST(ResolveOccurrencesTest, ResolvesEveryBoundInOrderUntilOneFails) {
  const std::vector<ResolveCase> cases = {
      {"first and last",
       [](RunSettings& s) {
         // The second 2 is page 4 and the second 1 is page 3, so the limits end up crossed;
         // resolution accepts that without an error.
         byOccurrence(s.firstPage, s.firstOccurrence, 2, 2);
         byOccurrence(s.lastPage, s.lastOccurrence, 1, 2);
       },
       [](RunSettings& s) {
         s.firstPage = 4;
         s.lastPage = 3;
       }},
      {"plain bounds are left alone",
       [](RunSettings& s) {
         s.firstPage = 2;
         s.lastPage = 1;
         // No page has \count0 3 or 4, so looking these up as values would fail.
         s.includeRanges[0] = {3, 4};
       },
       [](RunSettings& s) {
         s.firstPage = 2;
         s.lastPage = 1;
         s.includeRanges[0] = {3, 4};
       }},
      {"mixed ends of one range",
       [](RunSettings& s) {
         s.includeCount = 1;
         byOccurrence(s.includeRanges[0].low, s.includeRanges[0].lowOccurrence, 1, 2);
         s.includeRanges[0].high = 4;
       },
       [](RunSettings& s) {
         s.includeRanges[0] = {3, 4};
       }},
      {"an entry past the count is resolved as well",
       [](RunSettings& s) {
         // excludeCount stays as initialised, so only a pass over the whole array can turn this 2
         // into 4.
         byOccurrence(s.excludeRanges[39].high, s.excludeRanges[39].highOccurrence, 2, 2);
       },
       [](RunSettings& s) { s.excludeRanges[39].high = 4; }},
      {"firstPage fails before lastPage",
       [](RunSettings& s) {
         byOccurrence(s.firstPage, s.firstOccurrence, 9, 1);
         // This would resolve to 3; that it stays 1 shows the failure on firstPage came first.
         byOccurrence(s.lastPage, s.lastOccurrence, 1, 2);
       },
       [](RunSettings& s) {
         s.firstPage = 9;
         s.lastPage = 1;
       },
       true},
      {"lastPage fails before the ranges",
       [](RunSettings& s) {
         byOccurrence(s.firstPage, s.firstOccurrence, 1, 2);
         // Only two pages carry 1, so the third is missing. By then firstPage has already become
         // 3, while the exclude bound below keeps its 2 instead of becoming 4.
         byOccurrence(s.lastPage, s.lastOccurrence, 1, 3);
         byOccurrence(s.excludeRanges[0].low, s.excludeRanges[0].lowOccurrence, 2, 2);
       },
       [](RunSettings& s) {
         s.firstPage = 3;
         s.lastPage = 1;
         s.excludeRanges[0].low = 2;
       },
       true},
      {"exclude low fails before exclude high and include",
       [](RunSettings& s) {
         byOccurrence(s.excludeRanges[0].low, s.excludeRanges[0].lowOccurrence, 5, 1);
         byOccurrence(s.excludeRanges[0].high, s.excludeRanges[0].highOccurrence, 2, 2);
         byOccurrence(s.includeRanges[0].low, s.includeRanges[0].lowOccurrence, 1, 2);
       },
       [](RunSettings& s) {
         s.excludeRanges[0] = {5, 2};
         s.includeRanges[0].low = 1;
       },
       true},
      {"exclude high fails after exclude low, before include",
       [](RunSettings& s) {
         byOccurrence(s.excludeRanges[0].low, s.excludeRanges[0].lowOccurrence, 2, 2);
         byOccurrence(s.excludeRanges[0].high, s.excludeRanges[0].highOccurrence, 2, 3);
         byOccurrence(s.includeRanges[0].low, s.includeRanges[0].lowOccurrence, 1, 2);
       },
       [](RunSettings& s) {
         s.excludeRanges[0] = {4, 2};
         s.includeRanges[0].low = 1;
       },
       true},
      {"include of an entry fails before the exclude of the next",
       [](RunSettings& s) {
         byOccurrence(s.excludeRanges[0].low, s.excludeRanges[0].lowOccurrence, 1, 2);
         byOccurrence(s.includeRanges[0].low, s.includeRanges[0].lowOccurrence, 2, 2);
         // Both lows before this one succeed, giving 3 and 4. No page has 7, so entry 1 keeps its
         // 2, which shows that entries are finished one at a time.
         byOccurrence(s.includeRanges[0].high, s.includeRanges[0].highOccurrence, 7, 1);
         byOccurrence(s.excludeRanges[1].low, s.excludeRanges[1].lowOccurrence, 2, 2);
       },
       [](RunSettings& s) {
         s.excludeRanges[0].low = 3;
         s.includeRanges[0] = {4, 7};
         s.excludeRanges[1].low = 2;
       },
       true},
      {"an occurrence count below 1",
       [](RunSettings& s) { byOccurrence(s.lastPage, s.lastOccurrence, 1, -1); },
       [](RunSettings& s) { s.lastPage = 1; },
       true},
  };
  const PageDirectory pages = restarted();
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = initSettings();
    c.given(settings);
    RunSettings expected = initSettings();
    c.expected(expected);
    if (c.fails) {
      // The lambda captures settings by reference, so the bounds rewritten before the throw are
      // still there for the comparison below.
      EXPECT_THAT([&] { resolveOccurrences(settings, pages); },
                  ThrowsMessage<FatalError>(StrEq(kNotFound)));
    } else {
      EXPECT_NO_THROW(resolveOccurrences(settings, pages));
    }
    comparable(settings, expected);
  }
}

struct SelectCase {
  const char* name;
  std::function<void(RunSettings&)> given;
  std::set<std::int32_t> selected;  // of the sequence numbers 0..6
};

TEST(AsksForOccurrencesTest, SeesAnOccurrenceInEveryBound) {
  // Without one, the page directory keeps no \count0 values, and a bound left unresolved would
  // be looked up in none.
  const std::vector<std::pair<const char*, std::function<void(RunSettings&)>>> bounds = {
      {"first", [](RunSettings& s) { s.firstOccurrence = 1; }},
      {"last", [](RunSettings& s) { s.lastOccurrence = 2; }},
      {"exclude low", [](RunSettings& s) { s.excludeRanges[0].lowOccurrence = 1; }},
      {"exclude high", [](RunSettings& s) { s.excludeRanges[0].highOccurrence = 1; }},
      {"include low", [](RunSettings& s) { s.includeRanges[0].lowOccurrence = 1; }},
      {"include high", [](RunSettings& s) { s.includeRanges[0].highOccurrence = 1; }},
      {"include high of the last entry",
       [](RunSettings& s) { s.includeRanges[kMaxRanges - 1].highOccurrence = 3; }},
      {"exclude low of the last entry",
       [](RunSettings& s) { s.excludeRanges[kMaxRanges - 1].lowOccurrence = 3; }},
  };
  // Each bound is tried alone on fresh settings, so a check that skips one of them cannot be
  // hidden by another.
  for (const auto& [name, given] : bounds) {
    SCOPED_TRACE(name);
    RunSettings settings = initSettings();
    given(settings);
    EXPECT_TRUE(asksForOccurrences(settings));
  }
  // Bounds and a range count without any occurrence must not count as asking for one.
  RunSettings plain = initSettings();
  plain.firstPage = 2;
  plain.lastPage = 5;
  plain.includeCount = 1;
  plain.includeRanges[0] = {3, 4};
  EXPECT_FALSE(asksForOccurrences(plain));
}

TEST(IsSelectedTest, AppliesLimitsThenExclusionsThenInclusions) {
  const std::vector<SelectCase> cases = {
      {"defaults", [](RunSettings&) {}, {1, 2, 3, 4, 5, 6}},
      {"first 2 last 4",
       [](RunSettings& s) {
         s.firstPage = 2;
         s.lastPage = 4;
       },
       {2, 3, 4}},
      {"first 3 last 2",
       [](RunSettings& s) {
         s.firstPage = 3;
         s.lastPage = 2;
       },
       {}},
      {"first 0 lets 0 pass", [](RunSettings& s) { s.firstPage = 0; }, {0, 1, 2, 3, 4, 5, 6}},
      {"include 2..4, exclude 3",
       [](RunSettings& s) {
         // The exclusion wins inside an included range: 3 lies in 2..4 and is still left out.
         s.includeRanges[0] = {2, 4};
         s.includeCount = 1;
         s.excludeRanges[0] = {3, 3};
         s.excludeCount = 1;
       },
       {2, 4}},
      {"two include ranges",
       [](RunSettings& s) {
         // The ranges add up, and their order does not matter: page 1 is found through the second
         // entry.
         s.includeRanges[0] = {5, 6};
         s.includeRanges[1] = {1, 1};
         s.includeCount = 2;
       },
       {1, 5, 6}},
      {"include within the limits only",
       [](RunSettings& s) {
         s.lastPage = 3;
         // The range reaches to 6, but lastPage cuts it off at 3; an inclusion cannot bring back a
         // page outside the limits.
         s.includeRanges[0] = {2, 6};
         s.includeCount = 1;
       },
       {2, 3}},
      {"entries past the counts are not looked at",
       [](RunSettings& s) {
         s.includeRanges[0] = {1, 4};
         s.includeRanges[1] = {5, 6};
         s.includeCount = 1;
         s.excludeRanges[0] = {1, 1};
         // If this entry were looked at, 2 and 3 would drop out and only 4 would remain.
         s.excludeRanges[1] = {2, 3};
         s.excludeCount = 1;
       },
       {2, 3, 4}},
      {"an include range with low above high names no page",
       [](RunSettings& s) {
         // The count is 1, so inclusions are in force although this range matches nothing; the
         // result is no page, not every page as with a count of 0.
         s.includeRanges[0] = {4, 1};
         s.includeCount = 1;
       },
       {}},
      {"an exclude range with low above high names no page",
       [](RunSettings& s) {
         s.excludeRanges[0] = {4, 1};
         s.excludeCount = 1;
       },
       {1, 2, 3, 4, 5, 6}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = initSettings();
    c.given(settings);
    std::set<std::int32_t> selected;
    // Starts at 0, below the first real page, so that the lower limit is tested as well.
    for (std::int32_t seq = 0; seq <= 6; ++seq) {
      if (isSelected(settings, seq)) {
        selected.insert(seq);
      }
    }
    EXPECT_EQ(selected, c.selected);
  }

  const RunSettings defaults = initSettings();
  // The default upper limit must not cut off long files.
  EXPECT_TRUE(isSelected(defaults, 65535));
}

// Bounds given by occurrence, resolved and then used: both ends by occurrence may cross.
TEST(IsSelectedTest, UsesResolvedOccurrencesAsSequenceNumbers) {
  const PageDirectory pages = restarted();
  RunSettings crossed = initSettings();
  crossed.includeCount = 1;
  // Low becomes 4, the second 2, and high becomes 1, the first 1. The range 4..1 is kept as it is,
  // not swapped, and so selects nothing.
  byOccurrence(crossed.includeRanges[0].low, crossed.includeRanges[0].lowOccurrence, 2, 2);
  byOccurrence(crossed.includeRanges[0].high, crossed.includeRanges[0].highOccurrence, 1, 1);
  resolveOccurrences(crossed, pages);
  EXPECT_EQ(crossed.includeRanges[0].low, 4);
  EXPECT_EQ(crossed.includeRanges[0].high, 1);
  for (std::int32_t seq = 1; seq <= 4; ++seq) {
    EXPECT_FALSE(isSelected(crossed, seq)) << seq;
  }

  // The second "1" to the first "2" after it, written as a typed sequence number.
  RunSettings mixed = initSettings();
  // Resolution would work without the count, but selection looks only at entries below it.
  mixed.includeCount = 1;
  byOccurrence(mixed.includeRanges[0].low, mixed.includeRanges[0].lowOccurrence, 1, 2);
  // No occurrence is set for this end, so 4 is already a sequence number and resolution leaves it;
  // with low resolved to 3, the range is 3..4.
  mixed.includeRanges[0].high = 4;
  resolveOccurrences(mixed, pages);
  std::set<std::int32_t> selected;
  for (std::int32_t seq = 1; seq <= 4; ++seq) {
    if (isSelected(mixed, seq)) {
      selected.insert(seq);
    }
  }
  EXPECT_EQ(selected, (std::set<std::int32_t>{3, 4}));
}

}  // namespace
}  // namespace folvex
