// The output phase as a whole: which input pages land on which output page, in which order and
// at which offsets. Every input page carries a special naming its sequence number, and the
// output is parsed back into output pages of placed input pages.

#include "layout/layout_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::DviFixture;
using test::FileReading;
using test::kFileReadings;
using test::openReader;
using test::readingName;
using test::readSigned;
using test::readUnsigned;
using test::Sink;
using test::TempFile;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kOverflow = "! arithmetic overflow in parameter";

// Page k holds the special "p<k>" and a little content of its own, pushes included, so that a
// placement's push and pop can be told from the page's.
DviFixture markedPages(int count, bool landscape = false, std::int64_t mag = 1000) {
  DviBuilder b;
  b.preamble(test::kDefaultNum, test::kDefaultDen, mag);
  for (int k = 1; k <= count; ++k) {
    // Count0 of the input pages is 10, 20, 30 and so on, unlike both their sequence numbers and
    // the 1, 2, 3 that parseOutput demands of the output. A count copied through, or a selection
    // made by count0 where the tests mean sequence numbers, would therefore show.
    b.bop({k * 10});
    if (k == 1 && landscape) {
      // The landscape special comes ahead of the page mark, so it is the first command of page 1's
      // body.
      b.special("landscape");
    }
    // The mark precedes everything else on the page, and no right4 or down4 appears in the body. A
    // move directly after a placement's push can thus only come from the layout. The inner push
    // takes the walker to depth 2, which must not count as another placement.
    b.special("p" + std::to_string(k)).setChars("x").push().setChars("y").pop().eop();
  }
  return b.finish();
}

// What stands between a push at depth 0 and its matching pop: one input page as copied, with the
// moves written ahead of it.
struct Placement {
  // Stays 0 until the page's "p<k>" special is read; marks count from 1, so 0 can also tell a
  // placement without a mark.
  int seq = 0;
  std::optional<std::int32_t> h;  // the right4 after the push, when there is one
  std::optional<std::int32_t> v;  // the down4
  // The optionals take part in the comparison, so a move by zero that was written out differs from
  // a move that was left out.
  bool operator==(const Placement&) const = default;
};

Placement at(int seq, std::optional<std::int32_t> h = std::nullopt,
             std::optional<std::int32_t> v = std::nullopt) {
  return Placement{seq, h, v};
}

// GoogleTest finds this by argument lookup and uses it in failure messages: at(2, 26049573, -5)
// prints as "2 h26049573 v-5", and an absent move prints nothing.
void PrintTo(const Placement& p, std::ostream* os) {
  *os << p.seq;
  if (p.h) {
    *os << " h" << *p.h;
  }
  if (p.v) {
    *os << " v" << *p.v;
  }
}

struct OutputPage {
  std::vector<std::string> head;  // specials before the first placement
  std::vector<Placement> placed;
};

// Reads the output back with its own small DVI walker (only the commands that the marked pages
// and the layout produce), checking the frame on the way: preamble, page numbers, the bop chain
// and the postamble's pointer and page count.
std::vector<OutputPage> parseOutput(const Bytes& out) {
  std::vector<OutputPage> pages;
  // The \r is not text but the length byte of the preamble comment: its value 13 is the length of
  // "folvex output". Changing the comment means changing this escape too.
  const std::string comment = "\rfolvex output";
  // The preamble is 28 bytes: pre, the identification byte, three four-byte numbers, which make
  // 14, then the length byte and its 13 characters.
  if (out.size() < 28 ||
      Bytes(out.begin() + 14, out.begin() + 28) != Bytes(comment.begin(), comment.end())) {
    ADD_FAILURE() << "no output preamble";
    return pages;
  }
  std::size_t pos = 28;
  std::int64_t lastBop = -1;
  // A bop is 45 bytes long: the opcode, ten four-byte counts and the pointer to the previous bop.
  // Hence count0 at offset 1, the pointer at offset 41 and the body at offset 45. The loop ends at
  // the first byte between pages that is not a bop, which has to be post.
  while (pos < out.size() && out[pos] == 139) {
    EXPECT_EQ(readSigned(out, pos + 1, 4), static_cast<std::int32_t>(pages.size() + 1));
    // The first page must point to -1, and each later one to the bop before it, which lastBop
    // holds until the next line moves it on.
    EXPECT_EQ(readSigned(out, pos + 41, 4), lastBop);
    lastBop = static_cast<std::int64_t>(pos);
    pos += 45;
    OutputPage page;
    // Depth 0 is the level of the output page itself, depth 1 a placement, and anything deeper
    // belongs to the copied page.
    int depth = 0;
    for (bool open = true; open;) {
      if (pos >= out.size()) {
        ADD_FAILURE() << "output ends inside a page";
        return pages;
      }
      const std::uint8_t c = out[pos];
      if (c < 128) {
        ++pos;
      } else if (c == 140) {
        EXPECT_EQ(depth, 0) << "eop inside a placement";
        ++pos;
        open = false;
      } else if (c == 141) {
        ++pos;
        // Only a push from depth 0 opens a placement. Its moves are optional and accepted in one
        // order, right4 (146) before down4 (160); a down4 written first would leave the right4 to
        // be reported as an unexpected byte.
        if (depth++ == 0) {
          Placement p;
          if (out[pos] == 146) {
            p.h = readSigned(out, pos + 1, 4);
            pos += 5;
          }
          if (out[pos] == 160) {
            p.v = readSigned(out, pos + 1, 4);
            pos += 5;
          }
          page.placed.push_back(p);
        }
      } else if (c == 142) {
        ++pos;
        // The depth is compared before it is lowered, and pos has already passed the pop, hence
        // pos - 1 in the message.
        EXPECT_GT(depth--, 0) << "pop without push at " << pos - 1;
      } else if (c == 239) {
        // Only xxx1, with its one-byte length, is understood here, so the specials of the test
        // pages must stay below 256 bytes.
        const std::size_t length = out[pos + 1];
        const std::string text(out.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                               out.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        pos += 2 + length;
        // At depth 0 a special belongs to the head, and it may come only before the first
        // placement. Inside a placement only page marks are allowed, so a landscape special that
        // was copied along with its page ends in the last branch as a failure.
        if (depth == 0) {
          EXPECT_TRUE(page.placed.empty()) << "special between placements: " << text;
          page.head.push_back(text);
        } else if (text.size() > 1 && text[0] == 'p') {
          // A second mark within one placement would mean that two input pages share a push, or
          // that a page was copied past its eop.
          EXPECT_EQ(page.placed.back().seq, 0) << "two page marks in one placement";
          page.placed.back().seq = std::stoi(text.substr(1));
        } else {
          ADD_FAILURE() << "special '" << text << "' inside a placement";
        }
      } else {
        ADD_FAILURE() << "unexpected byte " << int{c} << " at " << pos;
        return pages;
      }
    }
    pages.push_back(page);
  }
  // With an empty output this is reached straight after the preamble; lastBop is then still -1,
  // the value the postamble must hold when there are no pages.
  if (pos >= out.size() || out[pos] != 248) {
    ADD_FAILURE() << "no post after the pages";
    return pages;
  }
  EXPECT_EQ(readSigned(out, pos + 1, 4), lastBop);
  // The page count is the last field of post: after the opcode come the pointer, num, den, mag, l
  // and u at four bytes each and s at two, which puts it at offset 27.
  EXPECT_EQ(readUnsigned(out, pos + 27, 2), pages.size());
  return pages;
}

struct LayoutResult {
  // The tests expect 0 from layoutPages, so this start value cannot pass for a successful result.
  int closed = -2;
  Bytes output;
  std::string errors;
};

// The settings come by value, so a caller can use its own again for another run, whatever this one
// does to them. A FatalError is not caught here; tests that expect one make the calls themselves.
LayoutResult runLayout(const DviFixture& f, RunSettings settings) {
  DviReader in(f.bytes());
  const InputStructure input = readInputStructure(in, settings);
  Sink sink;
  Sink errors;
  LayoutResult result;
  {
    // The writer's scope ends before the sink is read, so the contents are taken only after its
    // destructor has run.
    DviWriter out(sink.file(), false);
    result.closed = layoutPages(settings, input, in, out, errors.file());
  }
  result.output = sink.contents();
  const Bytes e = errors.contents();
  result.errors.assign(e.begin(), e.end());
  return result;
}

// Page numbers in a slot count from 0 within the group: start(0) is a group's first page, while
// marks and expectations count from 1.
PageSpec start(std::int32_t page, std::int32_t h = 0, std::int32_t v = 0) {
  return PageSpec{page, false, h, v};
}
// The same slot counted from the end of the input, where groups are taken from the last one
// backwards. Pages within a group still ascend: with pairs, end(0) is the earlier page of the two.
PageSpec end(std::int32_t page, std::int32_t h = 0, std::int32_t v = 0) {
  return PageSpec{page, true, h, v};
}

RunSettings pattern(int modulo, const std::vector<PageSpec>& specs, std::int32_t maxPages) {
  RunSettings settings = initSettings();
  // With quiet off the run writes its "[n] " progress to the error stream, which
  // PlacesTheSlotsOfEachGroup compares with the output.
  settings.quiet = false;
  settings.modulo = static_cast<std::int16_t>(modulo);
  settings.pageSpecCount = static_cast<std::int16_t>(specs.size());
  for (std::size_t k = 0; k < specs.size(); ++k) {
    settings.pageSpecs[k] = specs[k];
  }
  settings.maxPages = maxPages;
  return settings;
}

// Drops heads and offsets, so a test can compare the order of pages alone; an output page without
// placements would remain as an empty list.
std::vector<std::vector<int>> sequences(const std::vector<OutputPage>& pages) {
  std::vector<std::vector<int>> out;
  for (const OutputPage& page : pages) {
    std::vector<int> seqs;
    for (const Placement& p : page.placed) {
      seqs.push_back(p.seq);
    }
    out.push_back(seqs);
  }
  return out;
}

// Far above the ten pages of the largest input here, so it never limits a run.
constexpr std::int32_t kNoCap = 100000;
constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();

TEST(LayoutPages, PlacesTheSlotsOfEachGroup) {
  struct Case {
    const char* what;
    int pages;
    int modulo;
    std::vector<PageSpec> specs;
    std::int32_t maxPages;
    std::vector<std::vector<int>> expected;
    std::function<void(RunSettings&)> select = nullptr;
  };
  // A slot start(p) in the group beginning at b, where b is 0, modulo, twice modulo and so on, is
  // page b + p + 1. A slot end(p) is page L - b - modulo + p + 1, L being the page count rounded
  // up to whole groups, or the cap if lower. The booklet has L = 8, so its second group, b = 4,
  // takes end(3) = 4, start(0) = 5, start(1) = 6 and end(2) = 3. Five pages in pairs give L = 6,
  // so the first group from the end holds page 5 alone.
  const Case cases[] = {
      {"default", 5, 1, {start(0)}, kNoCap, {{1}, {2}, {3}, {4}, {5}}},
      {"reversed", 5, 1, {end(0)}, kNoCap, {{5}, {4}, {3}, {2}, {1}}},
      {"pairs from the start", 5, 2, {start(0), start(1)}, kNoCap, {{1, 2}, {3, 4}, {5}}},
      {"pairs from the end", 5, 2, {end(0), end(1)}, kNoCap, {{5}, {3, 4}, {1, 2}}},
      {"reversed, capped at 3", 5, 1, {end(0)}, 3, {{3}, {2}, {1}}},
      {"fours capped at 5",
       10,
       4,
       {start(0), start(1), start(2), start(3)},
       5,
       {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"fours from the end capped at 5",
       10,
       4,
       {end(0), end(1), end(2), end(3)},
       5,
       {{2, 3, 4, 5}, {1}}},
      {"booklet", 8, 4, {end(3), start(0), start(1), end(2)}, kNoCap, {{8, 1, 2, 7}, {4, 5, 6, 3}}},
      {"no specs", 5, 1, {}, kNoCap, {}},
      {"maxPages 0", 5, 1, {start(0)}, 0, {}},
      {"maxPages negative", 5, 2, {start(0), end(1)}, -3, {}},
      {"a page beyond the group comes from the next one",
       4,
       2,
       {start(0), start(2)},
       kNoCap,
       {{1, 3}, {3}}},
      {"the same page twice on one output page",
       2,
       1,
       {start(0), start(0)},
       kNoCap,
       {{1, 1}, {2, 2}}},
      {"the same page on two output pages",
       3,
       1,
       {start(0), start(1)},
       kNoCap,
       {{1, 2}, {2, 3}, {3}}},
      {"a negative page", 4, 2, {start(-1), start(0)}, kNoCap, {{1}, {2, 3}}},
      {"a group whose only slot lies past the input writes nothing",
       3,
       2,
       {start(1)},
       kNoCap,
       {{2}}},
      {"slots far outside the input",
       3,
       1,
       {start(kHighest), start(0), end(kLowest)},
       kNoCap,
       {{1}, {2}, {3}}},
      {"from-end slots of a huge page", 2, 1, {end(kHighest), end(0)}, kNoCap, {{2}, {1}}},
      {"nothing selected",
       5,
       1,
       {start(0)},
       kNoCap,
       {},
       [](RunSettings& s) {
         // A first page above the last one selects nothing. In the selections below, pages left
         // out keep their positions: the others do not move up, so with page 1 out, page 2 stands
         // alone and the next pair is still 3 and 4.
         s.firstPage = 4;
         s.lastPage = 2;
       }},
      {"the first page of a pair unselected",
       5,
       2,
       {start(0), start(1)},
       kNoCap,
       {{2}, {3, 4}, {5}},
       [](RunSettings& s) { s.firstPage = 2; }},
      {"an excluded pair writes no page",
       5,
       2,
       {start(0), start(1)},
       kNoCap,
       {{1, 2}, {5}},
       [](RunSettings& s) {
         s.excludeRanges[0] = PageRange{3, 4, 0, 0};
         s.excludeCount = 1;
       }},
      {"a last page one short of the input leaves out the last",
       5,
       1,
       {start(0)},
       kNoCap,
       {{1}, {2}, {3}, {4}},
       [](RunSettings& s) { s.lastPage = 4; }},
      {"an inclusion of some pages leaves out the rest",
       5,
       1,
       {start(0)},
       kNoCap,
       {{2}, {3}},
       [](RunSettings& s) {
         s.includeRanges[0] = PageRange{2, 3, 0, 0};
         s.includeCount = 1;
       }},
      {"a selection past the input changes nothing",
       3,
       2,
       {start(0), start(1)},
       kNoCap,
       {{1, 2}, {3}},
       [](RunSettings& s) {
         s.includeRanges[0] = PageRange{1, 50, 0, 0};
         s.includeCount = 1;
       }},
  };
  for (const Case& c : cases) {
    // The cap limits where a group may begin, not which pages its start slots reach: fours capped
    // at 5 still place pages 5 to 8, since that group begins below the cap.
    SCOPED_TRACE(c.what);
    RunSettings settings = pattern(c.modulo, c.specs, c.maxPages);
    if (c.select) {
      c.select(settings);
    }
    const DviFixture f = markedPages(c.pages);
    const LayoutResult r = runLayout(f, settings);
    EXPECT_EQ(r.closed, 0);
    const std::vector<OutputPage> pages = parseOutput(r.output);
    EXPECT_EQ(sequences(pages), c.expected);
    // Rebuilt from the parsed output, so the messages must name the same pages in the same order
    // as the placements, repeated pages included.
    std::string progress;
    for (const OutputPage& page : pages) {
      EXPECT_TRUE(page.head.empty());
      for (const Placement& p : page.placed) {
        EXPECT_EQ(p.h, std::nullopt);
        EXPECT_EQ(p.v, std::nullopt);
        progress += "[" + std::to_string(p.seq) + "] ";
      }
    }
    EXPECT_EQ(r.errors, progress);
    if (c.expected.empty()) {
      // 28 bytes of preamble, 29 of post and 6 of post_post with its pointer and identification
      // byte make 63; five fill bytes bring the file to 68, a multiple of four.
      EXPECT_EQ(r.output.size(), 68u);  // preamble and postamble only
    }
  }
}

TEST(LayoutPages, MovesEachPlacedPageByItsOffsets) {
  struct Case {
    const char* what;
    std::int64_t mag;
    std::vector<PageSpec> specs;
    std::vector<Placement> expected;  // the single output page
  };
  // The offsets are given unscaled and the run divides them by the magnification: at 2000, 3
  // becomes 1.5 and is written as 2; at 3000, 1 becomes a third, rounds to 0 and must produce no
  // move at all. Both slots lie in one group of two, so there is a single output page.
  const Case cases[] = {
      {"zero offsets write no moves", 1000, {start(0), start(1)}, {at(1), at(2)}},
      {"both offsets", 1000, {start(0), start(1, 26049573, -5)}, {at(1), at(2, 26049573, -5)}},
      {"horizontal only", 1000, {start(0, -1), start(1)}, {at(1, -1), at(2)}},
      {"vertical only",
       1000,
       {start(1, 0, 7), start(0, 0, kHighest)},
       {at(2, std::nullopt, 7), at(1, std::nullopt, kHighest)}},
      {"scaled at magnification 2000",
       2000,
       {start(0, 3, -3), start(1, 1, 0)},
       {at(1, 2, -2), at(2, 1)}},
      {"an offset that rounds to zero writes no move",
       3000,
       {start(0, 1, -1), start(1, 2)},
       {at(1), at(2, 1)}},
      {"scaled at magnification 500",
       500,
       {start(0, 0, 3), start(1)},
       {at(1, std::nullopt, 6), at(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LayoutResult r = runLayout(markedPages(2, false, c.mag), pattern(2, c.specs, kNoCap));
    EXPECT_EQ(r.closed, 0);
    const std::vector<OutputPage> pages = parseOutput(r.output);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].placed, c.expected);
  }
}

TEST(LayoutPages, TheLandscapeSpecialHeadsTheFirstOutputPageOnce) {
  struct Case {
    const char* what;
    int modulo;
    std::vector<PageSpec> specs;
    std::vector<std::vector<int>> expected;
    std::function<void(RunSettings&)> select = nullptr;
  };
  // The special must head the output whether page 1 comes first, later, twice or not at all. Only
  // a run that writes no page has nowhere to put it.
  const Case cases[] = {
      {"in order", 1, {start(0)}, {{1}, {2}, {3}}},
      {"reversed", 1, {end(0)}, {{3}, {2}, {1}}},
      {"the first page not selected",
       1,
       {start(0)},
       {{2}, {3}},
       [](RunSettings& s) { s.firstPage = 2; }},
      {"the first page second on its output page", 2, {start(1), start(0)}, {{2, 1}, {3}}},
      {"with offsets", 2, {start(1, 5, 5), start(0)}, {{2, 1}, {3}}},
      {"the first page placed twice", 1, {start(0), start(0)}, {{1, 1}, {2, 2}, {3, 3}}},
      {"nothing selected", 1, {start(0)}, {}, [](RunSettings& s) { s.lastPage = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings settings = pattern(c.modulo, c.specs, kNoCap);
    if (c.select) {
      c.select(settings);
    }
    const LayoutResult r = runLayout(markedPages(3, true), settings);
    EXPECT_EQ(r.closed, 0);
    // The parser fails on a landscape special anywhere but at the head of a page.
    const std::vector<OutputPage> pages = parseOutput(r.output);
    EXPECT_EQ(sequences(pages), c.expected);
    for (std::size_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(pages[k].head,
                k == 0 ? std::vector<std::string>{"landscape"} : std::vector<std::string>{})
          << "output page " << k + 1;
    }
    // With nothing selected there is no bop, and the fixed offsets below would not lie in a page.
    if (!pages.empty()) {
      // Right after the first bop, before its first push: the xxx1 copied whole.
      const std::string special = "\xEF\x09landscape";
      // 28 bytes of preamble and 45 of bop put the special at 73. It takes 11 bytes, the opcode
      // 239, the length 9 and the nine letters, so the first placement's push is at 84.
      EXPECT_EQ(std::string(r.output.begin() + 73, r.output.begin() + 84), special);
      EXPECT_EQ(r.output[84], 141);
    }
  }
}

TEST(LayoutPages, AFaultInAPageStopsTheRunWithThePagesBeforeIt) {
  DviBuilder b;
  // Byte 255 is not a DVI command, so the second page fails at its first byte, after its bop and
  // push are already written.
  b.preamble().bop({1}).setChars("a").eop().bop({2}).byte(255).eop();
  const DviFixture f = b.finish();
  RunSettings settings = initSettings();
  settings.quiet = true;
  DviReader in(f.bytes());
  const InputStructure input = readInputStructure(in, settings);
  Sink sink;
  Sink errors;
  {
    DviWriter out(sink.file(), false);
    EXPECT_THAT([&] { layoutPages(settings, input, in, out, errors.file()); },
                ThrowsMessage<FatalError>(StrEq("! lost sync dvi in file lost dvi sync file in")));
  }
  // Preamble, the whole first page, and the second as far as it went: bop and push.
  const Bytes out = sink.contents();
  // The first page is 49 bytes: a bop of 45, push, the character, pop and eop. The second stops
  // after 45 + 1 = 46, with neither pop, eop nor postamble behind it.
  ASSERT_EQ(out.size(), 28u + 49u + 46u);
  EXPECT_EQ(out[28 + 45], 141);
  EXPECT_EQ(out[28 + 46], 'a');
  EXPECT_EQ(out[28 + 48], 140);
  EXPECT_EQ(out[77], 139);
  EXPECT_EQ(out.back(), 141);
}

// An input whose postamble is cut away, and grown back with zeros, while the pages are being
// copied: had the output's postamble been read again there, it would carry zeros as num, den,
// mag, l, u and s, which no DVI reader takes. The run ends before those fields, with the output
// written up to post and its pointer, as for any change of the input during the run.
TEST(LayoutPages, AnInputChangedWhileThePagesAreCopiedEndsTheRunAtThePostamble) {
  if (!test::kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  DviBuilder b;
  // Magnification, l and u get values of their own rather than zeros, so fields read from a zeroed
  // postamble could not match them.
  b.preamble(kTexNum, kTexDen, 1500);
  for (int k = 1; k <= 6; ++k) {
    b.bop({k}).push().push().setRule(k, 2 * k).pop().pop().eop();
  }
  const DviFixture f = b.finish({.l = 7654321, .u = 1234567});
  RunSettings settings = initSettings();
  settings.quiet = true;
  // An undisturbed run supplies the expected bytes, since both runs must agree up to the
  // postamble's pointer.
  const LayoutResult unchanged = runLayout(f, settings);
  ASSERT_EQ(unchanged.closed, 0);
  // post_post, the pointer to post, the identification byte and at least four 223s end a file.
  std::size_t id = unchanged.output.size() - 1;
  while (unchanged.output[id] == kTrailerFill) {
    --id;
  }
  // The pointer takes the four bytes just before the identification byte, so it begins at id - 4.
  const auto post = static_cast<std::size_t>(readSigned(unchanged.output, id - 4, 4));
  ASSERT_EQ(unchanged.output[post], op::post);
  // Five bytes of the postamble are kept: the post opcode and the four-byte pointer to the last
  // bop.
  const Bytes upToPost(unchanged.output.begin(),
                       unchanged.output.begin() + static_cast<std::ptrdiff_t>(post + 5));

  for (const bool regrown : {true, false}) {
    for (const FileReading how : kFileReadings) {
      SCOPED_TRACE(std::string(readingName(how)) + (regrown ? ", regrown" : ", cut"));
      const TempFile file(f.bytes());
      test::ageFile(file.path());
      DviReader in = openReader(file.path(), how, 64);
      // The structure has to be read while the file is still whole; the change must fall between
      // this and the copying.
      const InputStructure input = readInputStructure(in, settings);
      // The cut is made exactly at post, so every page can still be copied and only the postamble
      // is gone.
      std::filesystem::resize_file(file.path(), f.postAt());
      if (regrown) {
        // Growing the file back restores its old size and fills the lost part with zeros, so the
        // size alone no longer shows the change.
        std::filesystem::resize_file(file.path(), f.bytes().size());
      }
      Sink sink;
      Sink errors;
      {
        DviWriter out(sink.file(), false);
        EXPECT_THAT([&] { layoutPages(settings, input, in, out, errors.file()); },
                    ThrowsMessage<FatalError>(StrEq("! input file changed during the run")));
      }
      EXPECT_EQ(sink.contents(), upToPost);
    }
  }
}

TEST(ScaleOffset, DividesByTheMagnificationRoundingHalvesAway) {
  struct Case {
    std::int32_t x;
    std::int32_t mag;
    std::int32_t expected;
  };
  // The result is x * 1000 / mag, with halves rounded away from zero: 5 at 2000 is 2.5 and gives
  // 3, and -1 at 2000 is -0.5 and gives -1. The product needs more than 32 bits even where the
  // result fits, as for kHighest at 1000.
  const Case cases[] = {
      {3, 2000, 2},
      {-3, 2000, -2},
      {1, 2000, 1},
      {-1, 2000, -1},
      {4, 2000, 2},
      {5, 2000, 3},
      {0, 2000, 0},
      {3, 500, 6},
      {-3, 500, -6},
      {1, 3000, 0},
      {2, 3000, 1},
      {-2, 3000, -1},
      {123456789, 1000, 123456789},
      {-7, 1000, -7},
      {kHighest, 1000, kHighest},
      {1073741824, 1000000, 1073742},
      {1073742823, 501, 2143199248},  // the largest dimension at the smallest safe mag
      {1073741823, 500, 2147483646},
      {-1073741823, 500, -2147483646},
      {-1073741824, 500, -2147483647 - 1},  // the one magnitude that fits only when negative
      {1, 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " at " + std::to_string(c.mag));
    EXPECT_EQ(scaleOffset(c.x, c.mag), c.expected);
  }
}

TEST(ScaleOffset, AResultBeyondThirtyTwoBitsIsAnOverflow) {
  struct Case {
    std::int32_t x;
    std::int32_t mag;
  };
  // The limits are tight: 1073741824 at 500 would be 2147483648, one more than fits, although its
  // negative still fits. At 499 and 999 the divisor is just small enough to push the quotient
  // over.
  const Case cases[] = {
      {1073741824, 1},
      {-1073741824, 1},
      {1073741824, 500},
      {1073741823, 499},
      {kHighest, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " at " + std::to_string(c.mag));
    EXPECT_THAT([&] { scaleOffset(c.x, c.mag); }, ThrowsMessage<FatalError>(StrEq(kOverflow)));
  }
}

TEST(ScaleOffsets, ScalesEveryEntryOfThePatternAndNoOther) {
  RunSettings settings = pattern(2, {start(0, 3, -3), end(1, 1, 4)}, kNoCap);
  // This entry is filled in by hand because pattern() sets only the entries it counts. At 2000 a
  // scaled 3 would become 2, so finding 3 afterwards shows that the entry was left alone.
  settings.pageSpecs[2] = start(0, 3, 3);  // beyond pageSpecCount
  scaleOffsets(settings, 2000);
  EXPECT_EQ(settings.pageSpecs[0].hOffset, 2);
  EXPECT_EQ(settings.pageSpecs[0].vOffset, -2);
  EXPECT_EQ(settings.pageSpecs[1].hOffset, 1);
  EXPECT_EQ(settings.pageSpecs[1].vOffset, 2);
  EXPECT_EQ(settings.pageSpecs[2].hOffset, 3);
  EXPECT_EQ(settings.pageSpecs[2].vOffset, 3);
}

}  // namespace
}  // namespace folvex
