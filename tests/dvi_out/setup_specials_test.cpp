// Which specials set up the document, and finding them on the first page when it is not copied
// first: through every kind of reader, with the specials split by the reader's blocks, walked by
// the copier and by helpers, and on pages that cannot be walked to their end.

#include "dvi_out/setup_specials.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::DviFixture;

bool setsUp(std::string_view text) {
  const Bytes bytes(text.begin(), text.end());
  return isSetupSpecial(bytes);
}

TEST(IsSetupSpecial, TellsTheDocumentsSetupFromWhatMarksAPlace) {
  struct Case {
    std::string_view text;
    bool setup;
  };
  const Case cases[] = {
      // dvips, xdvi, dvipng
      {"header=l3backend-dvips.pro", true},
      {"header={foo.ps} pre={a} post={b}", true},
      {"! /reset { 0 0 moveto} def", true},
      {"!", true},
      {"papersize=421.10078pt,597.50787pt", true},
      // The blanks the drivers skip first.
      {" \t\n\v\f\rheader=x.pro", true},
      {"  ! /x 1 def", true},
      // dvipdfmx
      {"dvipdfmx:config C 0x0010", true},
      {"dvipdfmx: config z 0", true},
      {"pdf:docinfo<</Title(T)>>", true},
      {"  pdf:  docview <</PageMode /UseOutlines>>", true},
      {"pdf:tounicode 90ms-RKSJ-UCS2", true},
      {"pdf:mapline foo unicode bar", true},
      {"pdf:mapfile foo.map", true},
      {"pdf:majorversion 1", true},
      {"pdf:minorversion 5", true},
      {"pdf:trailerid [<00> <00>]", true},
      {"pdf:encrypt userpw (foo) ownerpw (bar) length 128 perm 20", true},
      {"pdf:pageresources << /ExtGState << >> >>", true},
      {"pdf:obj @pgfextgs <<>>", true},
      {"pdf:object @o [1 2]", true},
      {"pdf:stream @s (data)", true},
      {"pdf:fstream @xmp (test.xmp)", true},
      {"pdf:put @pgfextgs << /pgf@CA.5 << /CA .5 >> >>", true},
      {"pdf:put @catalog << /PageMode /UseOutlines >>", true},
      // Named objects that belong to the page they stand on.
      {"pdf:put @resources << /ExtGState @pgfextgs >>", false},
      {"pdf:put @thispage << /Rotate 90 >>", false},
      {"pdf:obj @d [@thispage /XYZ @xpos @ypos null]", false},
      {"pdf:put @mydict << /Next @nextpage /Prev @prevpage >>", false},
      // Places on the page, and near misses.
      {"landscape", false},
      {"color push rgb 1 0 0", false},
      {"ps:SDict begin H.S end", false},
      {"pdf:dest (page.1) [@thispage /XYZ @xpos @ypos null]", false},
      {"pdf:bann<</Type/Annot>>", false},
      {"pdf:outline 1<</Title(One)>>", false},
      {"pdf:docinfox", false},
      {"pdf:objects", false},
      {"headers=x", false},
      {"header", false},
      {"Header=x.pro", false},
      {"paper size=1in,1in", false},
      {"papersize", false},
      {"dvipdfmx:configure", false},
      {"pdfx:docinfo", false},
      {"x!", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setsUp(c.text), c.setup) << '"' << c.text << '"';
  }
}

struct Found {
  std::int64_t pos;
  std::string text;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << f.pos << " '" << f.text << "'";
}

enum class Reading { kMemory, kBlocks, kMapped };

// The setup specials that the walk of the first page of f finds, where they leave it (the first
// placement is of the second page), read as how says and walked by walks.
std::vector<Found> find(const DviFixture& f, Reading how, const WalkLimits& walks) {
  std::optional<test::TempFile> file;
  std::optional<DviReader> in;
  if (how == Reading::kMemory) {
    in.emplace(f.bytes());
  } else {
    file.emplace(f.tempFile());
    // Blocks far smaller than the specials, so that the walk goes on across them.
    in.emplace(test::openReader(
        file->path(),
        how == Reading::kMapped ? test::FileReading::kMapped : test::FileReading::kRead,
        16));
  }
  // The first page alone, as the input phase would have found it: the file may be cut.
  InputStructure input{};
  input.pages.totalPages = 1;
  input.pages.bopPositions = {static_cast<std::int32_t>(f.bopAt(1))};
  const PageRules rules(input, 1);
  WalkPlan plan;
  plan.firstSlot = 1;
  PageRecords records(*in, input.pages, rules, std::move(plan), walks);
  std::vector<Found> found;
  for (const InputSpecial& s : records.firstPageHead().setup) {
    const Bytes& b = f.bytes();
    const std::size_t k = b[static_cast<std::size_t>(s.pos)] - op::xxx1 + 1u;
    const auto text = b.begin() + s.pos + 1 + static_cast<std::ptrdiff_t>(k);
    found.push_back({s.pos, std::string(text, b.begin() + s.pos + s.length)});
  }
  return found;
}

// find, for every way of reading and of walking.
void expectEverywhere(const DviFixture& f, const std::vector<Found>& want) {
  for (const Reading how : {Reading::kMemory, Reading::kBlocks, Reading::kMapped}) {
    for (const WalkLimits& walks : {test::kWalkedByTheCopier, test::kWalkedByHelpers}) {
      SCOPED_TRACE(static_cast<int>(how));
      EXPECT_EQ(find(f, how, walks), want);
    }
  }
}

// A first page with setup specials at its head, deep inside it and in xxx4 form, among commands
// of every kind and other specials; a second page with a setup special of its own.
DviBuilder firstPage() {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10").defineFont(70, "cmbx10");
  b.bop({1}).mark("head").special("header=a.pro").fnt(0).setChars("Ab").fntCmd(1, 70);
  b.special("color push rgb 1 0 0").right(3, 1000).push().setChars("x").pop();
  b.fontDef(1, 0, "cmr10", 0, test::kTenPoints, test::kTenPoints).fntCmd(1, 0);
  b.mark("deep").special("! /b 1 def " + std::string(300, 'x'), 4).setRule(10, 20);
  b.mark("paper").special(" papersize=1in,2in", 2).special("color pop").mark("end");
  return b;
}

std::vector<Found> firstPageSetup(const DviFixture& f) {
  return {{static_cast<std::int64_t>(f.at("head")), "header=a.pro"},
          {static_cast<std::int64_t>(f.at("deep")), "! /b 1 def " + std::string(300, 'x')},
          {static_cast<std::int64_t>(f.at("paper")), " papersize=1in,2in"}};
}

TEST(FirstPageSetup, EveryOneOnThePageInInputOrderAndNoneOfTheNextPage) {
  DviBuilder b = firstPage();
  b.eop().bop({2}).special("header=later.pro").eop();
  const DviFixture f = b.finish();
  expectEverywhere(f, firstPageSetup(f));
}

// A page that cannot be walked to its eop gives the specials before the command that stops it,
// and no message.
TEST(FirstPageSetup, APageThatCannotBeWalkedGivesWhatComesBeforeTheFault) {
  struct Case {
    const char* what;
    Bytes fault;
  };
  const Case cases[] = {
      {"a byte that cannot stand in a page", {250}},
      {"a bop", {op::bop}},
      {"a special longer than the file", {op::xxx4, 0x7F, 0xFF, 0xFF, 0xFF, '!'}},
      {"a special whose length is 2^32 - 1", {op::xxx4, 0xFF, 0xFF, 0xFF, 0xFF, '!'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DviBuilder b = firstPage();
    b.raw(c.fault).special("header=after.pro").eop();
    const DviFixture f = b.finish();
    expectEverywhere(f, firstPageSetup(f));
  }
  // A page cut by the end of the file, within a special.
  DviBuilder b = firstPage();
  b.special("header=cut.pro").mark("cut").eop();
  DviFixture cut = b.finish();
  cut.truncate(cut.at("cut") - 3);
  expectEverywhere(cut, firstPageSetup(cut));
}

}  // namespace
}  // namespace folvex
