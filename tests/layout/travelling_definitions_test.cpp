// What a page uses travels with it: the definitions of the pages before a placement that the
// output does not hold yet are written before it, inside push and pop, forms at the place their
// page has them, each once; and on a page placed at an offset the offset is undone around each
// form, so that dvipdfmx takes the form's bounding box from where its document defines it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/settings.hpp"
#include "dvi_in/dvi_format.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"

namespace folvex {
namespace {

using test::between;
using test::bigEndian;
using test::Bytes;
using test::concat;
using test::DviBuilder;
using test::DviFixture;
using test::InputHeld;
using test::LayoutRun;
using test::setLayout;

// The bodies of an output's pages, between bop and eop, found from its postamble back.
std::vector<Bytes> outputBodies(const Bytes& out) {
  std::size_t end = out.size();
  while (end > 0 && out[end - 1] == 223) {
    --end;
  }
  const auto post = static_cast<std::size_t>(test::readUnsigned(out, end - 5, 4));
  std::vector<std::size_t> bops;
  for (std::int64_t bop = test::readSigned(out, post + 1, 4); bop >= 0;
       bop = test::readSigned(out, static_cast<std::size_t>(bop) + 41, 4)) {
    bops.insert(bops.begin(), static_cast<std::size_t>(bop));
  }
  std::vector<Bytes> bodies;
  for (std::size_t k = 0; k < bops.size(); ++k) {
    const std::size_t next = k + 1 < bops.size() ? bops[k + 1] : post;
    EXPECT_EQ(out[next - 1], op::eop);
    bodies.push_back(between(out, bops[k] + kBopLength, next - 1));
  }
  return bodies;
}

Bytes command(std::uint8_t opcode, std::int64_t value) {
  return concat({Bytes{opcode}, bigEndian(value, 4)});
}

// Three pages. The first defines, after moves, a form that draws nothing, then a form that holds
// a character (which stays with its page), PostScript stored in global VM, and a put that names
// its page (which stays); the second makes a named object and fills it; the third defines
// nothing. (A named object made on the first page would head the first output page, as its
// setup specials do.)
struct Document {
  DviFixture f;
  Bytes at(const char* from, const char* to) const {
    return between(f.bytes(), f.at(from), f.at(to));
  }
};

Document document() {
  DviBuilder b;
  b.preamble().bop({1}).mark("b1").right(4, 1000).down(4, 2000);
  b.mark("f").special("pdf:bxobj @f width 20bp height 20bp").special("pdf:code 0 0 20 20 re f");
  b.special("pdf:exobj").mark("fe").push().setChars("one").pop();
  b.mark("g").special("pdf:bxobj @g").setChars("A").special("pdf:exobj").mark("ge");
  b.setChars("x");
  b.mark("ps").special("ps: save true setglobal globaldict begin /pat {1 2} bind def end restore");
  b.mark("pse").special("pdf:put @thispage << /Rotate 0 >>").mark("e1").eop();
  b.bop({2}).mark("b2").special("pdf:uxobj @f").mark("put").special("pdf:obj @o <<>>");
  b.special("pdf:put @o << /A 1 >>").mark("pute").setChars("two").mark("e2").eop();
  b.bop({3}).mark("b3").setChars("three").special("pdf:uxobj @g").mark("e3").eop();
  return {b.finish()};
}

TEST(TravellingDefinitions, ThePagesBeforeAPlacementGiveTheirDefinitionsOnce) {
  const Document d = document();
  const Bytes page1 = d.at("b1", "e1");
  const Bytes page2 = d.at("b2", "e2");
  const Bytes page3 = d.at("b3", "e3");
  // The form at its place, then the rest in input order; the form that holds a character stays.
  const Bytes ofPage1 = concat(
      {command(op::right4, 1000), command(op::down4, 2000), d.at("f", "fe"), d.at("ps", "pse")});
  const Bytes ofPage2 = d.at("put", "pute");
  const Bytes page1Without = concat({d.at("b1", "f"), d.at("fe", "ps"), d.at("pse", "e1")});
  const Bytes page2Without = concat({d.at("b2", "put"), d.at("pute", "e2")});
  const auto placed = [](const Bytes& body) {
    return concat({Bytes{op::push}, body, Bytes{op::pop}});
  };
  const auto travelling = [&](std::initializer_list<Bytes> parts) { return placed(concat(parts)); };

  struct Case {
    const char* what;
    std::function<void(RunSettings&)> choose;
    std::vector<Bytes> bodies;
  };
  const Case cases[] = {
      {"in order: nothing moves",
       [](RunSettings&) {},
       {placed(page1), placed(page2), placed(page3)}},
      {"the last page alone",
       [](RunSettings& s) { s.firstPage = 3; },
       {concat({travelling({ofPage1, ofPage2}), placed(page3)})}},
      {"from the second page on: the first page's alone, which the second then needs",
       [](RunSettings& s) { s.firstPage = 2; },
       {concat({travelling({ofPage1}), placed(page2)}), placed(page3)}},
      {"reversed: the copies leave out what came before them",
       [](RunSettings& s) {
         setLayout(s, 1, {{0, true}});
       },
       {concat({travelling({ofPage1, ofPage2}), placed(page3)}),
        placed(page2Without),
        placed(page1Without)}},
      {"each page twice: the second copy leaves out what the first defined",
       [](RunSettings& s) {
         setLayout(s, 1, {{0}, {0}});
       },
       {concat({placed(page1), placed(page1Without)}),
        concat({placed(page2), placed(page2Without)}),
        concat({placed(page3), placed(page3)})}},
      {"two-up, the pages of a sheet swapped: the first page after its definitions",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0}});
       },
       {concat({travelling({ofPage1}), placed(page2), placed(page1Without)}), placed(page3)}},
  };
  for (const InputHeld held : {InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWhole}) {
    for (const WalkLimits& walks : {test::kWalkedByTheCopier, test::kWalkedByHelpers}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", held " + std::to_string(static_cast<int>(held)) +
                     (walks.use == WalkHelpers::kNever ? "" : ", helpers"));
        const test::LayoutOutcome r =
            runLayout(d.f, c.choose, LayoutRun{.input = held, .walks = walks});
        ASSERT_EQ(r.message, "");
        EXPECT_EQ(outputBodies(r.output), c.bodies);
      }
    }
  }
}

TEST(TravellingDefinitions, APagePlacedAtAnOffsetDefinesItsFormsWhereItsDocumentDoes) {
  const Document d = document();
  constexpr std::int32_t kH = 3000;
  constexpr std::int32_t kV = -500;
  const Bytes undo = concat({command(op::right4, -kH), command(op::down4, -kV)});
  const Bytes redo = concat({command(op::right4, kH), command(op::down4, kV)});
  const Bytes offsets = redo;
  const auto shifted = [&](const Bytes& body) {
    return concat({Bytes{op::push}, offsets, body, Bytes{op::pop}});
  };
  // Both forms of the first page, the one that travels and the one that stays, with the offset
  // undone around them; nothing else of the pages changes.
  const Bytes page1 = concat({d.at("b1", "f"),
                              undo,
                              d.at("f", "fe"),
                              redo,
                              d.at("fe", "g"),
                              undo,
                              d.at("g", "ge"),
                              redo,
                              d.at("ge", "e1")});
  const Bytes page1Without = concat({d.at("b1", "f"),
                                     d.at("fe", "g"),
                                     undo,
                                     d.at("g", "ge"),
                                     redo,
                                     d.at("ge", "ps"),
                                     d.at("pse", "e1")});
  const Bytes page2 = d.at("b2", "e2");
  const Bytes page2Without = concat({d.at("b2", "put"), d.at("pute", "e2")});
  const Bytes page3 = d.at("b3", "e3");
  const Bytes travelling = concat({Bytes{op::push},
                                   command(op::right4, 1000),
                                   command(op::down4, 2000),
                                   d.at("f", "fe"),
                                   d.at("ps", "pse"),
                                   d.at("put", "pute"),
                                   Bytes{op::pop}});
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> choose;
    std::vector<Bytes> bodies;
  };
  const Case cases[] = {
      {"every page at the offset",
       [](RunSettings& s) {
         setLayout(s, 1, {{0, false, kH, kV}});
       },
       {shifted(page1), shifted(page2), shifted(page3)}},
      {"two-up, the first page on the right",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0, false, kH, kV}});
       },
       // The first page's definitions before the second, and not in its own copy; the third
       // needs nothing, as the second page's put came with its copy.
       {concat({Bytes{op::push},
                command(op::right4, 1000),
                command(op::down4, 2000),
                d.at("f", "fe"),
                d.at("ps", "pse"),
                Bytes{op::pop},
                Bytes{op::push},
                page2,
                Bytes{op::pop},
                shifted(page1Without)}),
        shifted(page3)}},
      {"reversed at the offset",
       [](RunSettings& s) {
         setLayout(s, 1, {{0, true, kH, kV}});
       },
       {concat({travelling, shifted(page3)}), shifted(page2Without), shifted(page1Without)}},
  };
  for (const InputHeld held : {InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWhole}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", held " + std::to_string(static_cast<int>(held)));
      const test::LayoutOutcome r = runLayout(d.f, c.choose, LayoutRun{.input = held});
      ASSERT_EQ(r.message, "");
      EXPECT_EQ(outputBodies(r.output), c.bodies);
    }
  }
}

// A copy that stops inside a form, at a font the postamble lacks, never reaches the form's end:
// the offset is not undone before it, and the output ends where the copy stopped.
TEST(TravellingDefinitions, AFormTheCopyStopsInsideIsNotUndoneAround) {
  constexpr std::int32_t kH = 3000;
  constexpr std::int32_t kV = -500;
  DviBuilder b;
  b.preamble().bop({1}).mark("b1").special("pdf:bxobj @top").special("pdf:exobj").mark("top");
  b.down(3, 1000).special("pdf:bxobj @f width 10pt height 10pt").mark("f").fnt(30).setChars("x");
  b.special("pdf:exobj").eop();
  const DviFixture f = b.finish();
  const Bytes& in = f.bytes();
  const Bytes undo = concat({command(op::right4, -kH), command(op::down4, -kV)});
  const Bytes redo = concat({command(op::right4, kH), command(op::down4, kV)});
  // The first form is whole, and undone around; the second is cut at its font.
  const Bytes written = concat({Bytes{op::push},
                                redo,
                                undo,
                                between(in, f.at("b1"), f.at("top")),
                                redo,
                                between(in, f.at("top"), f.at("f"))});
  for (const InputHeld held : {InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWhole}) {
    for (const WalkLimits& walks : {test::kWalkedByTheCopier, test::kWalkedByHelpers}) {
      SCOPED_TRACE("held " + std::to_string(static_cast<int>(held)) +
                   (walks.use == WalkHelpers::kNever ? "" : ", helpers"));
      const test::LayoutOutcome r = runLayout(
          f,
          [](RunSettings& s) {
            setLayout(s, 1, {{0, false, kH, kV}});
          },
          LayoutRun{.input = held, .walks = walks});
      EXPECT_EQ(r.message, "! font 30 is used but not defined in the postamble");
      ASSERT_GE(r.output.size(), written.size());
      EXPECT_EQ(between(r.output, r.output.size() - written.size(), r.output.size()), written);
    }
  }
}

}  // namespace
}  // namespace folvex
