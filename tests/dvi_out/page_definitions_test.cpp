// What a page defines for others: which specials are definitions, read whole and a byte at a
// time; how a page's walk gathers its forms; which forms may travel and where their page has
// them; and the moves that take the DVI registers to such a place.

#include "dvi_out/page_definitions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"

namespace folvex {
namespace {

using test::ByteAtATime;
using test::Bytes;
using test::DviBuilder;
using test::DviFixture;

// Each text is classified from a whole span, from WholeText and from ByteAtATime, and the three
// answers must agree, so a new rule has to hold for a reader that gets its input in pieces too.
TEST(DefinitionSpecial, TellsWhatOutlivesItsPageFromWhatStaysWithIt) {
  using K = DefinitionSpecial;
  struct Case {
    std::string text;
    K kind;
  };
  // The procedure holds begin, end, save and restore of its own, nested two braces deep. Spliced
  // into a case below, it checks that words inside braces are not taken for the end and restore
  // that close the special.
  const std::string pattern =
      "/pgfpat3 { [/Pattern /DeviceRGB] setcolorspace << /PaintProc { begin 2 dict begin "
      "save 0.3985 pgfw restore end end } bind >> matrix makepattern setcolor } bind def";
  // Near misses sit beside the texts they resemble. Braces count only as PostScript counts them:
  // in /b {(}) % }\n 2} the first two closing braces lie in a string and in a comment, so the
  // third one closes the procedure. In /a {(}) def the single closing brace is in a string, the
  // procedure stays open and the answer is kNone.
  const Case cases[] = {
      // dvipdfmx's forms, as PGF writes them, with blanks where dvipdfmx takes them
      {"pdf:bxobj @pgfshade1 width 8.03pt height 8.03pt", K::kFormStart},
      {" \tpdf: bxobj @f", K::kFormStart},
      {"pdf:beginxobj @f", K::kFormStart},
      {"pdf:exobj", K::kFormEnd},
      {"pdf:exobj <</Group <</S/Transparency /CS/DeviceGray>> >>", K::kFormEnd},
      {"pdf:endxobj", K::kFormEnd},
      {"pdf:bxobjx @f", K::kNone},  // another keyword
      {"pdf:uxobj @pgfshade7", K::kNone},
      // named objects made or filled
      {"pdf:obj @pgfextgs <<>>", K::kObject},
      {"pdf:object @p << /Type /ExtGState /ca 1 >>", K::kObject},
      {"pdf:stream @s (0 0 1 rg) << /Type /XObject >>", K::kObject},
      {"pdf:fstream @t (fs.dat) << >>", K::kObject},
      {"pdf:put @pgfextgs << /pgf@CA.4 << /CA .4 >> >>", K::kObject},  // a name, no page
      {"pdf:put @pgfextgs << /pgfsmask5 << /SMask << /G @pgfsmask5>> >> >>", K::kObject},
      // what names its page or a place on it stays
      {"pdf:put @thispage <</Trans<</S/R>>>>", K::kNone},
      {"pdf:put @resources << /ExtGState @pgfextgs >>", K::kNone},
      {"pdf:obj @o [@xpos @ypos]", K::kNone},
      {"pdf:put @d << /Next @nextpage >>", K::kNone},
      {"pdf:ann @a width 20bp height 20bp << /Subtype /Text >>", K::kNone},
      {"pdf:dest (page.3) [@thispage /XYZ @xpos @ypos null]", K::kNone},
      {"pdf:code 1 0 0 rg", K::kNone},
      {"pdf:docinfo<< /Title (x) >>", K::kNone},
      // PostScript stored in global VM, as PGF's patterns, and nothing more
      {"ps:  save true setglobal globaldict begin " + pattern + " end restore ", K::kPostScript},
      {"ps:save true setglobal globaldict begin /a {1} def /b {(}) % }\n 2} bind def end restore",
       K::kPostScript},
      {"ps: save true setglobal globaldict begin /a {} def end restore\n\t", K::kPostScript},
      {"ps:: save true setglobal globaldict begin /a {1} def end restore", K::kNone},
      {"ps: save true setglobal globaldict begin end restore", K::kNone},  // stores nothing
      {"ps: save true setglobal globaldict begin /a {1} def end restore 0 0 moveto", K::kNone},
      {"ps: save true setglobal globaldict begin /a {1} exec end restore", K::kNone},
      {"ps: save true setglobal globaldict begin /a 1 def end restore", K::kNone},
      {"ps: save true setglobal globaldict begin /a {1 def end restore", K::kNone},  // open
      {"ps: save true setglobal globaldict begin /a {(}) def end restore", K::kNone},
      {"ps: save false setglobal globaldict begin /a {1} def end restore", K::kNone},
      {"ps: save true setglobal userdict begin /a {1} def end restore", K::kNone},
      {"ps: save true setglobal globaldict begin /a {1} def end", K::kNone},
      {"ps: savetrue setglobal globaldict begin /a {1} def end restore", K::kNone},
      {"ps:SDict begin H.S end", K::kNone},
      {"! /pgf3{gsave exec} bind def", K::kNone},
      {"header=l3backend-dvips.pro", K::kNone},
      {"color push rgb 1 0 0", K::kNone},
      {"pdf:", K::kNone},
      {"pd", K::kNone},
      {"", K::kNone},
  };
  for (const Case& c : cases) {
    // Names the failing text, since the three checks below are the same for each case.
    SCOPED_TRACE(c.text);
    const Bytes bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(readDefinitionSpecial(std::span<const std::uint8_t>(bytes)), c.kind);
    WholeText whole(bytes);
    EXPECT_EQ(readDefinitionSpecial(whole), c.kind);
    // A fresh reader for each call: the text has to be read from its first byte again.
    ByteAtATime cut(bytes);
    EXPECT_EQ(readDefinitionSpecial(cut), c.kind);
  }
}

// The calls to take stand for one page's walk, each giving a kind, a position and a length, in
// rising order of position. The same notes object is used to the end, so each check depends on the
// calls before it.
TEST(DefinitionNotes, GatherFormsWholeWithWhatTheyHoldAndObjectsOutsideThem) {
  using K = DefinitionSpecial;
  DefinitionNotes notes;
  // If this end were counted, the nesting would be off by one and the start at 20 would not open a
  // form.
  notes.take(K::kFormEnd, 5, 3);  // an end without a start is no form
  notes.take(K::kObject, 10, 4);
  notes.take(K::kFormStart, 20, 6);
  EXPECT_TRUE(notes.inForm());
  notes.take(K::kFormStart, 30, 6);  // nested: part of the outer form
  notes.take(K::kObject, 40, 4);     // inside a form: the form's
  // Closes the nested form alone, so the outer one is still open afterwards.
  notes.take(K::kFormEnd, 50, 3);
  EXPECT_TRUE(notes.inForm());
  notes.take(K::kFormEnd, 60, 3);
  EXPECT_FALSE(notes.inForm());
  notes.take(K::kPostScript, 70, 8);
  notes.take(K::kFormStart, 90, 6);  // open at the page's end: no form
  // The outer form runs from its start at 20 to the end of its closing special, 60 + 3 = 63, which
  // gives the length 43. The nested form and the object at 40 lie within that range and have no
  // entries of their own.
  const std::vector<Definition> want = {
      {{10, 4}, false, {}}, {{20, 43}, true, {}}, {{70, 8}, false, {}}};
  EXPECT_EQ(notes.found(), want);
  // forms() gives indices into found(), not positions: the form is the second entry, after the
  // object at 10, hence 1.
  EXPECT_EQ(std::vector<std::size_t>(notes.forms().begin(), notes.forms().end()),
            std::vector<std::size_t>{1});
  // The start at 90 was left open, so without this the notes would still be in a form. The lists
  // are emptied by clear() below.
  notes.restart();
  EXPECT_FALSE(notes.inForm());
  notes.clear();
  EXPECT_TRUE(notes.found().empty());
  EXPECT_TRUE(notes.forms().empty());
}

// Serves placeForms from a fixture in memory. A request that does not fit whole gives an empty
// span rather than the bytes that are there, which is how the truncated input below shows its end.
class FixtureBytes final : public PageBytes {
 public:
  // Keeps a reference and copies nothing: the bytes must outlive this object and the spans it
  // hands out.
  explicit FixtureBytes(const Bytes& bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> at(std::int64_t pos, std::size_t n) override {
    // A negative position turns into a huge unsigned one here and fails the first test below.
    const auto p = static_cast<std::size_t>(pos);
    // The position is tested first so that the subtraction cannot wrap. Comparing p + n with the
    // size instead could overflow for a large n.
    if (p > bytes_.size() || bytes_.size() - p < n) {
      return {};
    }
    return std::span<const std::uint8_t>(bytes_).subspan(p, n);
  }

 private:
  const Bytes& bytes_;
};

// Each case builds a page with one form between a prefix and some later text, then asks placeForms
// whether the form travels and with which registers. Both matter: what comes before decides the
// place, and what is inside can tie the form to its page.
TEST(PlaceForms, AFormTravelsWhereItDrawsNothingAndItsPlaceIsKnown) {
  struct Case {
    const char* what;
    // Writes what comes before the form and what it holds between its two specials.
    void (*before)(DviBuilder&);
    void (*inside)(DviBuilder&);
    bool travels;
    // In the order h, v, w, x, y, z. It is compared only where travels is true, so the other cases
    // leave it empty.
    DviPosition position;  // where it travels
  };
  // Captures nothing, so it converts to the function pointers in Case, as the other lambdas here
  // must.
  const auto none = [](DviBuilder&) {};
  // The expected registers follow from the DVI moves. For w 10, x 3, y -7, z 2 and a final w0,
  // which moves by w again, h is 10 + 3 + 10 = 23 and v is -7 + 2 = -5, while w, x, y and z keep
  // their values. For the rules, setRule moves h by its width 70 and putRule leaves it alone.
  const Case cases[] = {
      {"at the page's origin", none, none, true, {}},
      {"after moves, as PGF's background puts it",
       [](DviBuilder& b) { b.right(4, -9472572).right(4, 9472573).down(2, 300); },
       none,
       true,
       {1, 300, 0, 0, 0, 0}},
      {"with w, x, y, z set before it",
       [](DviBuilder& b) { b.w(2, 10).x(1, 3).y(3, -7).z(1, 2).w(0); },
       none,
       true,
       {23, -5, 10, 3, -7, 2}},
      {"after text inside a push that was popped",
       [](DviBuilder& b) { b.push().setChars("abc").right(1, 9).pop().down(1, 4); },
       none,
       true,
       {0, 4, 0, 0, 0, 0}},
      {"after a rule, which moves h by its width",
       [](DviBuilder& b) { b.setRule(5, 70).putRule(5, 1000); },
       none,
       true,
       {70, 0, 0, 0, 0, 0}},
      {"holding specials, a balanced colour and moves inside a push",
       none,
       [](DviBuilder& b) {
         // The colour is pushed before the DVI push and popped after the DVI pop: the two stacks
         // are balanced separately. The pop also takes back the 500 and the rule's 3, so h leaves
         // the form as it came in.
         b.special("color push gray 1").push().right(2, 500).setRule(2, 3).pop();
         b.special("pdf:code /Sh sh").special("color pop");
       },
       true,
       {}},
      {"after text", [](DviBuilder& b) { b.setChars("a"); }, none, false, {}},
      {"after a set1", [](DviBuilder& b) { b.setChar(1, 200); }, none, false, {}},
      {"holding a character", none, [](DviBuilder& b) { b.setChars("A"); }, false, {}},
      {"holding a put, which moves nothing",
       none,
       [](DviBuilder& b) { b.push().put(1, 65).pop(); },
       false,
       {}},
      {"holding a font selection", none, [](DviBuilder& b) { b.fnt(1); }, false, {}},
      {"holding a move outside its pushes", none, [](DviBuilder& b) { b.right(1, 5); }, false, {}},
      {"holding a rule outside its pushes",
       none,
       [](DviBuilder& b) { b.setRule(1, 1); },
       false,
       {}},
      {"holding a pop of what it did not push",
       [](DviBuilder& b) { b.push(); },
       [](DviBuilder& b) { b.pop(); },
       false,
       {}},
      {"holding a pushed colour left open",
       none,
       [](DviBuilder& b) { b.special("color push rgb 1 0 0"); },
       false,
       {}},
      {"holding a colour popped first",
       none,
       [](DviBuilder& b) { b.special("color pop").special("color push rgb 1 0 0"); },
       false,
       {}},
      {"holding a global colour",
       none,
       [](DviBuilder& b) { b.special("color gray 0"); },
       false,
       {}},
      {"holding a background",
       none,
       [](DviBuilder& b) { b.special("background rgb 1 1 0"); },
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DviBuilder b;
    // The mark comes after the bop, where the registers are all zero, so the expected positions
    // count from there.
    b.preamble().bop({1}).mark("body");
    c.before(b);
    b.mark("form").special("pdf:bxobj @f width 20bp height 20bp");
    c.inside(b);
    // The end mark follows the closing special, so the range takes in both specials. The text
    // after it is there in the travelling cases too: characters set later do not hold a form back.
    b.special("pdf:exobj").mark("end").setChars("after").eop();
    const DviFixture f = b.finish();
    FixtureBytes bytes(f.bytes());
    const InputRange form{static_cast<std::int64_t>(f.at("form")),
                          static_cast<std::int64_t>(f.at("end") - f.at("form"))};
    const std::vector<FormPlace> places = placeForms(
        bytes, static_cast<std::int64_t>(f.at("body")), std::span(&form, 1), commandLength);
    // A form that stays still has its entry, so results can be matched to forms by index. Stopping
    // here also keeps places[0] below from reading an empty vector.
    ASSERT_EQ(places.size(), 1U);
    EXPECT_EQ(places[0].travels, c.travels);
    if (c.travels) {
      EXPECT_EQ(places[0].position, c.position);
    }
  }
}

TEST(PlaceForms, FollowsThePageFromOneFormToTheNext) {
  // Two forms, a move between them and a form a page's walk saw that the look cannot reach in
  // order: each is told apart.
  DviBuilder b;
  // The one move before f1 gives it v = 7. The move by 300 after e1 then gives f2 h = 300 with v
  // still 7, so the registers have to carry on past the first form.
  b.preamble().bop({1}).mark("body").down(1, 7).mark("f1").special("pdf:bxobj @a");
  b.special("pdf:exobj").mark("e1").right(2, 300).mark("f2").special("pdf:bxobj @b");
  b.special("pdf:exobj").mark("e2").setChars("x").eop();
  const DviFixture f = b.finish();
  FixtureBytes bytes(f.bytes());
  // From one mark up to, but not including, the other.
  const auto range = [&](const char* from, const char* to) {
    return InputRange{static_cast<std::int64_t>(f.at(from)),
                      static_cast<std::int64_t>(f.at(to) - f.at(from))};
  };
  const std::vector<InputRange> forms = {range("f1", "e1"), range("f2", "e2")};
  const std::vector<FormPlace> places =
      placeForms(bytes, static_cast<std::int64_t>(f.at("body")), forms, commandLength);
  ASSERT_EQ(places.size(), 2U);
  EXPECT_TRUE(places[0].travels);
  EXPECT_EQ(places[0].position, (DviPosition{0, 7, 0, 0, 0, 0}));
  EXPECT_TRUE(places[1].travels);
  EXPECT_EQ(places[1].position, (DviPosition{300, 7, 0, 0, 0, 0}));
  // A range that starts inside a command, as no walk of this file finds it: it stays.
  const std::vector<InputRange> odd = {{forms[0].at + 1, forms[0].length - 1}};
  // The walk starts at body and steps from command to command, so it passes from the form's first
  // byte to the command after it and does not land on this start, one byte in.
  const std::vector<FormPlace> oddPlaces =
      placeForms(bytes, static_cast<std::int64_t>(f.at("body")), odd, commandLength);
  ASSERT_EQ(oddPlaces.size(), 1U);
  EXPECT_FALSE(oddPlaces[0].travels);
  // Cut by the input's end: it stays.
  const DviFixture cut = DviFixture(f).truncate(f.at("e1") - 2);
  // The last two bytes of the closing special are gone, so a request for the whole of it comes
  // back empty.
  FixtureBytes cutBytes(cut.bytes());
  const std::vector<FormPlace> cutPlaces = placeForms(
      cutBytes, static_cast<std::int64_t>(f.at("body")), std::span(forms).first(1), commandLength);
  ASSERT_EQ(cutPlaces.size(), 1U);
  EXPECT_FALSE(cutPlaces[0].travels);
}

// The registers after the commands, from `from`, h and v wide: a model of the moves a DVI
// reader makes.
std::array<std::int64_t, 6> afterMoves(const DviPosition& from,
                                       const std::vector<std::uint8_t>& commands) {
  // The same order as the elements of DviPosition, which are copied into the array as they stand.
  enum { kH, kV, kW, kX, kY, kZ };
  // Wider than the registers, because a sum may leave 32 bits on its way. In the last case below,
  // w and x set to kMin take h from kMax to -1 and then to -2147483649, before a right by 1 brings
  // it to kMin.
  std::array<std::int64_t, 6> at{};
  std::copy(from.begin(), from.end(), at.begin());
  // Commands are five bytes each, an opcode and a four-byte signed operand. The length must be a
  // multiple of five, which the caller asserts first.
  for (std::size_t k = 0; k < commands.size(); k += 5) {
    const std::uint8_t c = commands[k];
    const std::int32_t value = test::readSigned(commands, k + 1, 4);
    // The w, x, y and z commands with an operand do two things at once: they store the value in
    // their register and move h or v by it.
    const auto set = [&](int reg, int moved) {
      at[static_cast<std::size_t>(reg)] = value;
      at[static_cast<std::size_t>(moved)] += value;
    };
    // The first opcode plus 3 is the form with a four-byte operand. The shorter forms and w0, x0,
    // y0 and z0 are not modelled and end in the failure below.
    switch (c) {
      case op::right4:
        at[kH] += value;
        break;
      case op::down4:
        at[kV] += value;
        break;
      case op::w1 + 3:
        set(kW, kH);
        break;
      case op::x1 + 3:
        set(kX, kH);
        break;
      case op::y1 + 3:
        set(kY, kV);
        break;
      case op::z1 + 3:
        set(kZ, kV);
        break;
      default:
        ADD_FAILURE() << "command " << int{c};
    }
  }
  return at;
}

// Checks both the number of commands and, by replaying them in afterMoves, where they lead. The
// count alone would accept wrong operands, and the registers alone would accept needless moves.
TEST(MovesBetween, TakeTheRegistersWhereTheFormIsWithOnlyTheMovesThatChangeSomething) {
  constexpr std::int32_t kMax = 2147483647;
  // Written as a difference because 2147483648 does not fit a 32-bit int and the minus sign is
  // applied after the literal.
  constexpr std::int32_t kMin = -2147483647 - 1;
  struct Case {
    DviPosition from;
    DviPosition to;
    std::size_t commands;
  };
  // To reach {23, -5, 10, 3, -7, 2}, w and x bring h to 13 and a right adds 10, while y and z
  // already give v = -5, so no down is needed. From kMin to kMax is 4294967295, one more than two
  // rights of 2147483647 can cover, so it takes three, and the down makes four.
  const Case cases[] = {
      {{}, {}, 0},
      {{}, {1, 0, 0, 0, 0, 0}, 1},
      {{}, {1, 300, 0, 0, 0, 0}, 2},
      {{5, 5, 0, 0, 0, 0}, {5, 5, 0, 0, 0, 0}, 0},
      {{}, {23, -5, 10, 3, -7, 2}, 5},                 // w, x, right; y, z
      {{0, 0, 10, 3, 0, 0}, {13, 0, 10, 3, 0, 0}, 1},  // w and x as they are: right alone
      {{0, 0, 10, 0, 0, 0}, {10, 0, 10, 0, 0, 0}, 1},
      {{kMin, 0, 0, 0, 0, 0}, {kMax, kMin, 0, 0, 0, 0}, 4},  // wider than one right4
      {{kMax, kMax, kMax, kMax, kMax, kMax}, {kMin, kMin, kMin, kMin, kMin, kMin}, 6},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> moves = movesBetween(c.from, c.to);
    // Fatal, since afterMoves reads five bytes at a time and would run past the end of a partial
    // command.
    ASSERT_EQ(moves.size() % 5, 0U);
    EXPECT_EQ(moves.size() / 5, c.commands);
    const std::array<std::int64_t, 6> reached = afterMoves(c.from, moves);
    for (std::size_t k = 0; k < reached.size(); ++k) {
      EXPECT_EQ(reached[k], c.to[k]) << "register " << k << ", " << moves.size() / 5 << " moves";
    }
  }
}

}  // namespace
}  // namespace folvex
