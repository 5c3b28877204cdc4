// What heads the first output page: the first input page's landscape special and, when that page
// is not the first placement, its setup specials, which then leave its own copy. Runs that
// start with the first page write what they always wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "layout/layout_loop.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/output_pages.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::between;
using test::Bytes;
using test::bytesOf;
using test::concat;
using test::DviBuilder;
using test::DviFixture;
using test::OutputPage;
using test::outputPages;
using test::setLayout;
using test::Sink;

struct RunResult {
  Bytes output;
  std::string err;
  std::string message;  // empty when the run succeeded
};

RunResult runLayout(const DviFixture& f, const std::function<void(RunSettings&)>& choose) {
  RunResult r;
  const Sink out;
  const Sink err;
  try {
    DviReader in(f.bytes());
    RunSettings settings = initSettings();
    settings.quiet = true;
    choose(settings);
    const InputStructure input = readInputStructure(in, settings);
    DviWriter writer(out.file(), false);
    EXPECT_EQ(layoutPages(settings, input, in, writer, err.file()), 0);
  } catch (const FatalError& e) {
    r.message = e.what();
  }
  r.output = out.contents();
  r.err = err.text();
  return r;
}

// Three pages. The first holds, between marks, setup specials at its head, deep inside it and in
// xxx4 form, and specials that stay: a colour, a page's own pdf: object; the second a setup
// special of its own, which stays with it.
struct Pages {
  DviFixture f;
  std::vector<Bytes> bodies;  // each page's body as the input has it
  Bytes setup;                // the first page's setup specials, whole, in input order
  Bytes firstWithout;         // the first page's body without them
};

Pages threePages(bool landscape) {
  DviBuilder b;
  b.preamble().bop({1}).mark("b1");
  if (landscape) {
    b.special("landscape").mark("l");
  }
  b.mark("s1").special("header=a.pro").mark("e1").setChars("one");
  b.special("color push rgb 1 0 0").setChars("red").special("color pop");
  b.mark("s2").special("!/b 1 def", 4).mark("e2").push().setChars("x").pop();
  b.special("pdf:put @thispage << /Rotate 0 >>");
  b.mark("s3").special(" papersize=1in,2in").mark("e3").setChars("end").mark("eop1").eop();
  b.bop({2}).mark("b2").special("header=b.pro").setChars("two").mark("eop2").eop();
  b.bop({3}).mark("b3").setChars("three").mark("eop3").eop();
  Pages p{b.finish(), {}, {}, {}};
  const Bytes& in = p.f.bytes();
  const auto part = [&](const char* from, const char* to) {
    return between(in, p.f.at(from), p.f.at(to));
  };
  p.bodies = {part("b1", "eop1"), part("b2", "eop2"), part("b3", "eop3")};
  p.setup = concat({part("s1", "e1"), part("s2", "e2"), part("s3", "e3")});
  p.firstWithout = concat(
      {part(landscape ? "l" : "b1", "s1"), part("e1", "s2"), part("e2", "s3"), part("e3", "eop1")});
  return p;
}

TEST(FirstPageHead, SetupSpecialsLeaveTheFirstPageOnlyWhenItIsNotPlacedFirst) {
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> choose;
    // The pages placed on each output page, 1-based; 0 stands for the first page without its
    // setup specials.
    std::vector<std::vector<int>> placed;
  };
  const Case cases[] = {
      {"in order", [](RunSettings&) {}, {{1}, {2}, {3}}},
      {"two-up",
       [](RunSettings& s) {
         setLayout(s, 2, {{0}, {1, false, 100}});
       },
       {{1, 2}, {3}}},
      {"the first page twice, first",
       [](RunSettings& s) {
         setLayout(s, 1, {{0}, {0}});
       },
       {{1, 1}, {2, 2}, {3, 3}}},
      {"reversed",
       [](RunSettings& s) {
         setLayout(s, 1, {{0, true}});
       },
       {{3}, {2}, {0}}},
      {"the first page not selected", [](RunSettings& s) { s.firstPage = 2; }, {{2}, {3}}},
      {"the first page second on its output page",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0, false, 5, 5}});
       },
       {{2, 0}, {3}}},
      {"the first page twice, later",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0}, {0}});
       },
       {{2, 0, 0}, {3, 3}}},
      {"pages 2 and 3 only",
       [](RunSettings& s) {
         s.includeRanges[0] = PageRange{2, 3};
         s.includeCount = 1;
       },
       {{2}, {3}}},
  };
  for (const bool landscape : {false, true}) {
    const Pages p = threePages(landscape);
    const Bytes landscapeSpecial =
        landscape ? between(p.f.bytes(), p.f.at("b1"), p.f.at("l")) : Bytes{};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (landscape ? ", landscape" : ""));
      const bool moved = c.placed[0][0] != 1;
      std::vector<OutputPage> want;
      for (const std::vector<int>& sheet : c.placed) {
        OutputPage page;
        if (want.empty()) {
          page.head = concat({landscapeSpecial, moved ? p.setup : Bytes{}});
        }
        for (const int k : sheet) {
          const Bytes& body = k == 0 ? p.firstWithout : p.bodies[static_cast<std::size_t>(k - 1)];
          // A landscape special that heads the first page leaves it in any case.
          page.placed.push_back(
              k == 1 && landscape ? between(body, landscapeSpecial.size(), body.size()) : body);
        }
        want.push_back(page);
      }
      const RunResult r = runLayout(p.f, c.choose);
      ASSERT_EQ(r.message, "");
      EXPECT_EQ(outputPages(r.output), want);
    }
  }
}

// Where the first page cannot be walked to its end, the specials before the fault travel, and
// the run ends as it ended before: not at all when the page is not placed, and with the fault's
// message where it is copied.
TEST(FirstPageHead, ADamagedFirstPageGivesTheSpecialsBeforeTheFaultAndStopsNoRunEarlier) {
  DviBuilder b;
  b.preamble().bop({1}).mark("s").special("header=a.pro").mark("e").setChars("a");
  b.mark("bad").byte(250).special("header=never.pro").eop();
  b.bop({2}).mark("b2").setChars("two").mark("eop2").eop();
  const DviFixture f = b.finish();
  const Bytes setup = between(f.bytes(), f.at("s"), f.at("e"));
  const Bytes second = between(f.bytes(), f.at("b2"), f.at("eop2"));

  const RunResult unplaced = runLayout(f, [](RunSettings& s) { s.firstPage = 2; });
  EXPECT_EQ(unplaced.message, "");
  EXPECT_EQ(unplaced.err, "");
  EXPECT_EQ(outputPages(unplaced.output), (std::vector<OutputPage>{{setup, {second}}}));

  const RunResult reversed = runLayout(f, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; });
  EXPECT_EQ(reversed.message, "! lost sync dvi in file lost dvi sync file in");
  EXPECT_EQ(reversed.err, "Bad dvi command was 250 at " + std::to_string(f.at("bad") + 1) + "\n");
  // The second page whole under the setup special, then the first one up to the fault,
  // without it.
  const std::vector<OutputPage> pages = outputPages(reversed.output);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[0], (OutputPage{setup, {second}}));
  EXPECT_EQ(between(reversed.output, reversed.output.size() - 2, reversed.output.size()),
            (Bytes{op::push, 'a'}));
}

// In a file whose trailer says 3, pTeX's dir is a command of two bytes to every walk: the first
// page's, which finds its setup specials, and the colour walk, which finds a colour pushed after
// dirs. Reversed, the head carries every setup special and the first page placed starts in the
// colour pushed on the first input page, with dirs at every offset against the 256-byte views of
// an input read in blocks, and in memory.
TEST(FirstPageHead, DirIsAStepOfTwoBytesToEveryWalkWhereTheTrailerSaysThree) {
  for (std::size_t shift = 0; shift < 40; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    DviBuilder b;
    b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(shift, 'c'));
    b.bop({1}).mark("b1");
    for (int k = 0; k < 30; ++k) {
      b.dir(k % 2).setChars("ab").dir(op::eop);
    }
    b.mark("s1").special("header=a.pro").mark("e1");
    for (int k = 0; k < 60; ++k) {
      b.dir(1).dir(op::xxx1);
    }
    b.special("color push rgb 1 0 0").dir(0);
    b.mark("s2").special(" papersize=1in,2in").mark("e2").dir(3).mark("eop1").eop();
    b.bop({2}).mark("b2").dir(1).setChars("two").mark("eop2").eop();
    const DviFixture f = b.finish({.id = kDirDviId});
    const Bytes setup = concat(
        {between(f.bytes(), f.at("s1"), f.at("e1")), between(f.bytes(), f.at("s2"), f.at("e2"))});
    const Bytes red = {op::xxx1, 20,  'c', 'o', 'l', 'o', 'r', ' ', 'p', 'u', 's',
                       'h',      ' ', 'r', 'g', 'b', ' ', '1', ' ', '0', ' ', '0'};
    const Bytes second = between(f.bytes(), f.at("b2"), f.at("eop2"));
    const Bytes first = concat({between(f.bytes(), f.at("b1"), f.at("s1")),
                                between(f.bytes(), f.at("e1"), f.at("s2")),
                                between(f.bytes(), f.at("e2"), f.at("eop1"))});
    const std::vector<OutputPage> want = {
        {setup, {concat({red, second})}},
        {{}, {concat({{op::xxx1, 9}, bytesOf("color pop"), first})}}};
    for (const test::InputHeld held : {test::InputHeld::kMemory, test::InputHeld::kBlocks}) {
      SCOPED_TRACE(held == test::InputHeld::kBlocks ? "read in blocks" : "in memory");
      const test::LayoutOutcome o = test::runLayout(
          f, [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }, {.input = held});
      ASSERT_EQ(o.message, "");
      EXPECT_EQ(outputPages(o.output), want);
    }
  }
}

}  // namespace
}  // namespace folvex
