// A page placed out of order is first walked for its colours, and where that walk reached the
// page's eop the copy takes the eop from it instead of walking the page again. That is right only
// where the copy's own walk, with the fonts written by then, ends there too. These pages are the
// ones where it does not (a font's first selection, fnt1 of a font fnt_num could select, a
// fnt_def inside a page, a first page whose specials leave it, a damaged page), placed in the
// layouts that take the ends: each run must write and say what a run that reads its input a
// block at a time, and so walks every page itself, writes and says.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/fast_paths.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_format.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::DviFixture;
using test::InputHeld;
using test::LayoutRun;
using test::runLayout;
using test::setLayout;

// What heads the first page, and what goes wrong in a later one.
struct Variant {
  const char* what;
  const char* firstSpecial;                 // nullptr: none
  std::function<void(DviBuilder&)> damage;  // written into page 6, before its eop
};

// Twelve pages whose colours run over the page breaks. Fonts 0 to 9, 63 and 70 are defined in
// the postamble; each page but the ordinary ones ends its walk in another way.
DviFixture pages(const Variant& v) {
  DviBuilder b;
  for (const int font : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 70}) {
    b.defineFont(font, "f" + std::to_string(font), static_cast<std::uint32_t>(font) * 3U);
  }
  b.preamble();
  const auto page = [&b](int n) -> DviBuilder& {
    b.bop({n});
    return b;
  };
  page(1);
  if (v.firstSpecial != nullptr) {
    b.special(v.firstSpecial);
  }
  b.special("color push rgb 1 0 0").fnt(1).setChars("first").eop();
  // Font 2's first selection, wherever this page is placed.
  page(2).setChars("x").fnt(2).setChars("two").special("color pop").eop();
  // fnt1 of a font that fnt_num selects: the copy writes it as fnt_num.
  page(3).special("color push Blue").fnt(1).fntCmd(1, 5).setChars("fnt1 five").eop();
  // A definition inside the page, which the copy leaves out.
  page(4).fnt(1).fontDef(1, 9, "f9", 27, 10, 10).setChars("def").special("color pop").eop();
  page(5).fnt(63).setChars("sixty-three").fnt(1).special("color push Red").eop();
  page(6).fntCmd(1, 70).setChars("seventy");
  if (v.damage) {
    v.damage(b);
  }
  b.fnt(1).setChars("six").eop();
  page(7).fnt(3).special("color push " + std::string(300, 'L'), 4).fnt(1).setChars("long").eop();
  for (int n = 8; n <= 12; ++n) {
    page(n).fnt(n % 4).setChars("ordinary").special(n % 2 == 0 ? "color pop" : "color push A");
    b.right(2, 1000).fnt(1).setChars("page").eop();
  }
  return b.finish();
}

TEST(PageEnds, APageTakenToItsEopFromItsColourWalkComesOutAsWalkedByTheCopy) {
  const Variant variants[] = {
      {"nothing else", nullptr, {}},
      {"a landscape first page", "landscape", {}},
      {"a first page whose setup special heads the output", "header=x.pro", {}},
      {"a bad opcode in page 6", nullptr, [](DviBuilder& b) { b.byte(250); }},
      {"page 6 selects font 50, never defined", nullptr, [](DviBuilder& b) { b.fnt(50); }},
      {"a special in page 6 that runs past the end",
       nullptr,
       [](DviBuilder& b) {
         b.raw(Bytes{op::xxx4, 0x7F, 0, 0, 0});
       }},
  };
  struct Layout {
    const char* what;
    std::function<void(RunSettings&)> choose;
  };
  const Layout layouts[] = {
      {"reversed", [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {"a booklet",
       [](RunSettings& s) {
         setLayout(s, 4, {{3, true}, {0}, {1}, {2, true}});
       }},
      {"pairs swapped, at offsets",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0, false, 100, 200}});
       }},
      {"the last three pages, then every page, then the last and the first again",
       [](RunSettings& s) {
         setLayout(
             s, 12, {{11}, {10}, {9}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {11}, {0}});
       }},
  };
  for (const Variant& v : variants) {
    const DviFixture f = pages(v);
    for (const Layout& l : layouts) {
      for (const bool quiet : {true, false}) {
        SCOPED_TRACE(std::string(v.what) + ", " + l.what + (quiet ? "" : ", with progress"));
        const test::LayoutOutcome want =
            runLayout(f, l.choose, LayoutRun{.input = InputHeld::kBlocks, .quiet = quiet});
        if (v.damage) {
          ASSERT_NE(want.message, "");
        } else {
          ASSERT_EQ(want.message, "");
        }
        for (const InputHeld source :
             {InputHeld::kMemory, InputHeld::kMappedWindows, InputHeld::kMappedWhole}) {
          for (const WalkAheadUse use : {WalkAheadUse::kNever, WalkAheadUse::kAlways}) {
            for (const ColourScanLimits scan : {ColourScanLimits{}, ColourScanLimits{0, 3}}) {
              SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)) +
                           (use == WalkAheadUse::kAlways ? ", walked ahead" : "") +
                           (scan.bytesPerThread == 0 ? ", scanned in three threads" : ""));
              ASSERT_EQ(runLayout(f,
                                  l.choose,
                                  LayoutRun{.input = source,
                                            .quiet = quiet,
                                            .walkAhead = {.use = use, .ring = 4},
                                            .colourScan = scan}),
                        want);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace folvex
