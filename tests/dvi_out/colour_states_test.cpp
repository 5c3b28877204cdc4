// The colours each page starts in, after the colour specials of the pages before it, and the
// fewest specials that take the output from one such state to another.

#include "dvi_out/colour_states.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/driver.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/colour_specials.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::ByteAtATime;
using test::Bytes;
using test::DviBuilder;
using test::DviFixture;
using test::Sink;

// The colour is checked as a slice of the case's own text, cut at the returned spec and length, so
// a wrong offset fails even where the kind is right. Blanks count in the offset: in the case with
// tabs and a newline, "gray 0.5 " starts at byte 18 and runs for 9, to the end of the 27 bytes.
TEST(ReadColourSpecial, ReadsTheKeywordsAsDvipsDoes) {
  struct Case {
    std::string_view text;
    ColourSpecial::Kind kind;
    // The colour as it stands in text, empty where the special names none.
    std::string_view colour;
  };
  // A keyword is taken as soon as its letters match, without asking for a blank after it. So
  // "color pushpop" is a push of the colour "pop", while in "color poppush rgb 0 0 1" the pop
  // matches first and the rest is dropped.
  const Case cases[] = {
      {"color push rgb 1 0 0", ColourSpecial::kPush, "rgb 1 0 0"},
      {"color pop", ColourSpecial::kPop, ""},
      {"color rgb 0 1 0", ColourSpecial::kGlobal, "rgb 0 1 0"},
      {"color Maroon", ColourSpecial::kGlobal, "Maroon"},
      {"background rgb 1 1 0", ColourSpecial::kBackground, "rgb 1 1 0"},
      // Blanks before and after the keywords; the colour's own trailing blanks stay.
      {" \t color \t push \n gray 0.5 ", ColourSpecial::kPush, "gray 0.5 "},
      {"  color   pop", ColourSpecial::kPop, ""},
      {" background  cmyk 0 1 0 0", ColourSpecial::kBackground, "cmyk 0 1 0 0"},
      // The keywords are prefixes: what follows them is the colour, or nothing for a pop.
      {"colorpush rgb 0 0 1", ColourSpecial::kPush, "rgb 0 0 1"},
      {"color pushx rgb 0 1 0", ColourSpecial::kPush, "x rgb 0 1 0"},
      {"color pushpop", ColourSpecial::kPush, "pop"},
      {"color popx", ColourSpecial::kPop, ""},
      {"color poppush rgb 0 0 1", ColourSpecial::kPop, ""},
      {"colorpop", ColourSpecial::kPop, ""},
      {"backgroundrgb 1 1 0", ColourSpecial::kBackground, "rgb 1 1 0"},
      {"backgrounds rgb 1 1 0", ColourSpecial::kBackground, "s rgb 1 1 0"},
      // Nothing to push, to set, or to fill the background with.
      {"color push", ColourSpecial::kPush, ""},
      {"color", ColourSpecial::kGlobal, ""},
      {"color  ", ColourSpecial::kGlobal, ""},
      {"background", ColourSpecial::kNone, ""},
      {"background   ", ColourSpecial::kNone, ""},
      // Not colour specials.
      {"Color pop", ColourSpecial::kNone, ""},
      {"colour push rgb 1 0 0", ColourSpecial::kNone, ""},
      {"colo", ColourSpecial::kNone, ""},
      {"ps: color push", ColourSpecial::kNone, ""},
      {"", ColourSpecial::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const Bytes text(c.text.begin(), c.text.end());
    const ColourSpecial s = readColourSpecial(text);
    EXPECT_EQ(s.kind, c.kind);
    // substr throws when spec lies past the end of the text, so even a case without a colour needs
    // an offset inside the text or just at its end.
    EXPECT_EQ(std::string(c.text.substr(s.spec, s.length)), c.colour);
  }
}

// Each case is read twice, from contiguous bytes and from single-byte pieces, and the two readings
// must agree on kind, offset and length.
TEST(ReadColourSpecial, ReadsTheBytesAsDvipsDoes) {
  using namespace std::string_view_literals;  // texts with NULs in them
  struct Case {
    std::string_view text;
    ColourSpecial::Kind kind;
    std::string_view colour;
  };
  // The sv suffix keeps the bytes after a NUL, where a plain literal would be measured only up to
  // it. Two of the literals are split before "color" because its 'c' is a hex digit and would
  // otherwise be read as part of the escape. "color po\0p" shows the NUL cutting a keyword short:
  // "pop" is never completed, so "po" is left as a global colour.
  const Case cases[] = {
      // Every byte up to ' ' as a signed char is a blank before the keyword, NUL too; 127 is not.
      {"\0color push rgb 1 0 0"sv, ColourSpecial::kPush, "rgb 1 0 0"},
      {"\0\0\x01\x1f\t\x0b color push rgb 1 0 0"sv, ColourSpecial::kPush, "rgb 1 0 0"},
      {"\x80\xa0\xff\0\x80"
       "color push rgb 1 0 0"sv,
       ColourSpecial::kPush,
       "rgb 1 0 0"},
      {"\x7f"
       "color push rgb 1 0 0",
       ColourSpecial::kNone,
       ""},
      {"\0\x80\tbackground rgb 1 1 0"sv, ColourSpecial::kBackground, "rgb 1 1 0"},
      // After the keywords, the same blanks but NUL, which ends what dvips reads.
      {"color\x01push rgb 1 0 0", ColourSpecial::kPush, "rgb 1 0 0"},
      {"color\x80push\xffrgb 1 0 0", ColourSpecial::kPush, "rgb 1 0 0"},
      {"color \x80 push\x01\trgb 1 0 0", ColourSpecial::kPush, "rgb 1 0 0"},
      {"color\x80pop", ColourSpecial::kPop, ""},
      {"color\x80rgb 1 0 0", ColourSpecial::kGlobal, "rgb 1 0 0"},
      {"color\x7fpush rgb 1 0 0", ColourSpecial::kGlobal, "\x7fpush rgb 1 0 0"},
      {"background\x80rgb 1 1 0", ColourSpecial::kBackground, "rgb 1 1 0"},
      {"background \x01rgb 1 1 0", ColourSpecial::kBackground, "rgb 1 1 0"},
      // A NUL ends the text: what follows it is never read.
      {"color push rgb 1 0 0\0junk"sv, ColourSpecial::kPush, "rgb 1 0 0"},
      {"color push\0rgb 1 0 0"sv, ColourSpecial::kPush, ""},
      {"color push \0rgb 1 0 0"sv, ColourSpecial::kPush, ""},
      {"color pop\0x"sv, ColourSpecial::kPop, ""},
      {"color\0push rgb 1 0 0"sv, ColourSpecial::kGlobal, ""},
      {"color\0pop"sv, ColourSpecial::kGlobal, ""},
      {"color \0"sv, ColourSpecial::kGlobal, ""},
      {"color\0rgb 1 0 0"sv, ColourSpecial::kGlobal, ""},
      {"color po\0p"sv, ColourSpecial::kGlobal, "po"},
      {"colo\0r push rgb 1 0 0"sv, ColourSpecial::kNone, ""},
      {"background \0rgb 1 1 0"sv, ColourSpecial::kNone, ""},
      {"background\0 rgb 1 1 0"sv, ColourSpecial::kNone, ""},
      {"\0\0"sv, ColourSpecial::kNone, ""},
      // The colour keeps its own trailing bytes, blanks or not.
      {"color push rgb 1 0 0\x80 "sv, ColourSpecial::kPush, "rgb 1 0 0\x80 "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char ch : c.text) {
      // Through unsigned char a byte from 0x80 up compares as 128 to 255, whether or not plain
      // char is signed.
      const auto b = static_cast<unsigned char>(ch);
      // Control bytes and bytes from 0x7f up are spelled out as numbers, so that a failing case
      // can be told from its neighbours in the message.
      shown += b >= ' ' && b < 0x7f ? std::string(1, ch) : "\\x" + std::to_string(b);
    }
    SCOPED_TRACE(shown);
    const Bytes text(c.text.begin(), c.text.end());
    const ColourSpecial whole = readColourSpecial(text);
    EXPECT_EQ(whole.kind, c.kind);
    EXPECT_EQ(std::string(c.text.substr(whole.spec, whole.length)), c.colour);
    // The same reading where the text comes a byte at a time, as a long special's does.
    ByteAtATime pieces(text);
    // The first reading has been held against the expected colour by now, so being equal to it is
    // enough. The offset still has to count from the start of the special, not from the piece in
    // which the colour begins.
    const ColourSpecial pieced = readColourSpecial(pieces);
    EXPECT_EQ(pieced.kind, whole.kind);
    EXPECT_EQ(pieced.spec, whole.spec);
    EXPECT_EQ(pieced.length, whole.length);
  }
}

// A state as texts: the stack bottom first, the global colour, the background ("-" for a
// default).
struct Texts {
  std::vector<std::string> stack;
  // "-" is not the same as an empty text: a bare "color" sets a global colour whose text is "",
  // and that must not pass for the default.
  std::string global = "-";
  std::string background = "-";
  bool operator==(const Texts&) const = default;
};

// GoogleTest finds this through the namespace of Texts and calls it when a comparison fails, so it
// has to stay beside the type.
void PrintTo(const Texts& t, std::ostream* os) {
  *os << "[";
  for (const std::string& s : t.stack) {
    *os << " '" << s << "'";
  }
  *os << " ] global '" << t.global << "' background '" << t.background << "'";
}

// A Colour is a position and a length in the input, so in has to be the bytes of the whole file,
// not those of one page or special.
std::string textOf(const Bytes& in, const Colour& c) {
  // The sign of the position marks a default. The length can't, because a colour that was set but
  // left empty has length zero too.
  if (c.pos < 0) {
    return "-";
  }
  return std::string(in.begin() + c.pos, in.begin() + c.pos + c.length);
}

// Turns positions into texts, so that expected states can be written without knowing where in the
// file a special landed. The callers pass a state that came from the same colours object.
Texts textsOf(const Bytes& in, ColourStates& colours, const ColourStates::State& s) {
  Texts t;
  for (const Colour& c : colours.stackOf(s)) {
    t.stack.push_back(textOf(in, c));
  }
  t.global = textOf(in, colours.globalOf(s));
  t.background = textOf(in, colours.backgroundOf(s));
  return t;
}

// A file whose pages hold these specials, each between a few characters.
DviFixture pagesWith(const std::vector<std::vector<std::string>>& pages) {
  DviBuilder b;
  b.preamble();
  for (const std::vector<std::string>& specials : pages) {
    // These characters are set even on a page without specials, so no page is empty between its
    // bop and its eop.
    b.bop().setChars("ab");
    for (const std::string& s : specials) {
      // One length byte reaches 255; a longer text gets four, the form that special() below also
      // expects in the output.
      b.special(s, s.size() > 255 ? 4 : 1).setChars("c");
    }
    b.eop();
  }
  return b.finish();
}

// A failing run names its reading by number in the trace: 0 for memory, 1 for blocks, 2 for
// mapped.
enum class Reading { kMemory, kBlocks, kMapped };

// f as this way of reading holds it: file is f written out, read in blocks of 64 bytes.
DviReader readerFor(Reading how, const DviFixture& f, const test::TempFile& file) {
  // The bytes in memory need no file, so file is left unused here.
  if (how == Reading::kMemory) {
    return DviReader(f.bytes());
  }
  // With blocks this small a special often runs over a block's end, and a colour of 300 bytes
  // can't fit in fewer than five of them.
  return test::openReader(
      file.path(),
      how == Reading::kMapped ? test::FileReading::kMapped : test::FileReading::kRead,
      64);
}

// Runs check with the colour states of f, read in every way and walked by the copier alone and
// by helpers too.
void forEveryReading(const DviFixture& f,
                     const std::function<void(ColourStates&, const Bytes&)>& check) {
  // One file on disk serves all six runs, three readings times two ways of walking, and has to
  // outlive the readers opened on it.
  const test::TempFile file = f.tempFile();
  for (const Reading how : {Reading::kMemory, Reading::kBlocks, Reading::kMapped}) {
    for (const bool helpers : {false, true}) {
      SCOPED_TRACE("reading " + std::to_string(static_cast<int>(how)) +
                   (helpers ? ", walked by helpers" : ", walked by the copier"));
      // The reader and all that is built on it are made anew for each run, so no state worked out
      // in one run can help the next. They are declared in order of dependence, which lets colours
      // go before the records and the reader it was built from.
      DviReader in = readerFor(how, f, file);
      RunSettings settings = initSettings();
      const InputStructure input = readInputStructure(in, settings);
      const PageRules rules(input, 0);
      WalkPlan plan;
      plan.colours = true;
      plan.forward = false;
      // Slots count from zero, so a file of three pages ends at slot 2. The plan has to be
      // complete here, since it is moved into the records below.
      plan.lastSlot = input.pages.totalPages - 1;
      PageRecords records(in,
                          input.pages,
                          rules,
                          std::move(plan),
                          helpers ? test::kWalkedByHelpers : test::kWalkedByTheCopier);
      ColourStates colours(in, records);
      check(colours, f.bytes());
    }
  }
}

TEST(ColourStates, EachPageStartsWithWhatThePagesBeforeItLeft) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> pages;
    // One entry more than there are pages: entry 0 is the state before anything was read, and
    // entry n is what page n left behind.
    std::vector<Texts> bops;  // the state at each page's bop, and after the last
  };
  const Texts none;
  // Take the nested pushes: page 1 leaves A and B, the pop on page 2 leaves A, page 3 adds C to
  // make A and C, and the two pops on page 4 empty the stack, which gives five states for four
  // pages. Where a global colour empties the stack, the next page's pop finds nothing to remove,
  // and its push leaves C alone above G.
  const Case cases[] = {
      {"no colour", {{"header=x.pro"}, {}}, {none, none, none}},
      {"a push over a page break, popped later",
       {{"color push rgb 1 0 0"}, {}, {"color pop"}},
       {none, {{"rgb 1 0 0"}}, {{"rgb 1 0 0"}}, none}},
      {"nested pushes over a break",
       {{"color push A", "color push B"},
        {"color pop"},
        {"color push C"},
        {"color pop", "color pop"}},
       {none, {{"A", "B"}}, {{"A"}}, {{"A", "C"}}, none}},
      {"balanced on its page: nothing carries",
       {{"color push A", "color pop"}, {"color push B", "color push C", "color pop", "color pop"}},
       {none, none, none}},
      {"a pop of an empty stack does nothing",
       {{"color pop", "color pop", "color push A"}, {"color pop", "color pop"}, {}},
       {none, {{"A"}}, none, none}},
      {"a global colour carries, and a pop leaves it",
       {{"color G"}, {"color push A"}, {"color pop", "color pop"}},
       {none, {{}, "G"}, {{"A"}, "G"}, {{}, "G"}}},
      {"a global colour empties the stack",
       {{"color push A", "color push B", "color G"}, {"color pop", "color push C"}},
       {none, {{}, "G"}, {{"C"}, "G"}}},
      {"pops after a global colour on its page do not reach below it",
       {{"color push A"}, {"color G", "color pop", "color push B"}},
       {none, {{"A"}}, {{"B"}, "G"}}},
      {"the background carries; one without a colour is none at all",
       {{"background Y"}, {}, {"background"}, {"background  C"}},
       {none, {{}, "-", "Y"}, {{}, "-", "Y"}, {{}, "-", "Y"}, {{}, "-", "C"}}},
      {"blanks and prefixes as dvips reads them",
       {{" color  push  A", "colorpush B", "color pushC"}, {"color popx", "colorpop"}},
       {none, {{"A", "B", "C"}}, {{"A"}}}},
      {"a colour longer than an xxx1",
       {{"color push " + std::string(300, 'L')}},
       {none, {{std::string(300, 'L')}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forEveryReading(pagesWith(c.pages), [&](ColourStates& colours, const Bytes& in) {
      // Asked for from the end back, and then forwards: the states do not depend on the order.
      for (std::int32_t page = static_cast<std::int32_t>(c.pages.size()); page >= 0; --page) {
        // The page is signed because this loop counts down until it falls below zero, which an
        // unsigned index never does.
        EXPECT_EQ(textsOf(in, colours, colours.at(page)), c.bops[static_cast<std::size_t>(page)])
            << "page " << page + 1;
      }
      // By now each state has been asked for once, so this pass also checks that asking again
      // gives the same answer.
      for (std::size_t page = 0; page <= c.pages.size(); ++page) {
        EXPECT_EQ(textsOf(in, colours, colours.at(static_cast<std::int32_t>(page))), c.bops[page]);
      }
    });
  }
}

// A page that cannot be walked leaves what its specials before the fault leave, and no message.
TEST(ColourStates, APageThatCannotBeWalkedLeavesWhatCameBeforeTheFault) {
  // Three ways for a page to break off: an opcode that DVI leaves undefined, a bop inside a page,
  // and an xxx4 whose length, 0x7F000000, runs far past the end of the file.
  for (const Bytes& fault : {Bytes{250}, Bytes{op::bop}, Bytes{op::xxx4, 0x7F, 0, 0, 0, 'c'}}) {
    DviBuilder b;
    // A stands before the fault and B after it, so B turning up in a later state would mean that
    // the walk had gone on past the fault.
    b.preamble().bop().special("color push A").raw(fault).special("color push B").eop();
    // The next page is sound and is still read from its own bop; its C lands on the A that the
    // broken page left.
    b.bop().special("color push C").eop();
    forEveryReading(b.finish(), [](ColourStates& colours, const Bytes& in) {
      EXPECT_EQ(textsOf(in, colours, colours.at(1)), Texts{{"A"}});
      // The outer parentheses are needed: the preprocessor doesn't heed braces and would split the
      // macro's arguments at the comma between "A" and "C".
      EXPECT_EQ(textsOf(in, colours, colours.at(2)), (Texts{{"A", "C"}}));
    });
  }
}

std::string special(const std::string& text) {
  // The opcode, the length with its high byte first, then the text. "color pop" becomes xxx1, 9
  // and its nine letters; a text of 256 bytes becomes xxx4 and 0, 0, 1, 0. The two upper length
  // bytes are fixed at zero, so this holds for texts shorter than 65536 bytes.
  std::string s = text.size() > 255 ? std::string{char(op::xxx4),
                                                  '\0',
                                                  '\0',
                                                  char(text.size() >> 8),
                                                  char(text.size() & 0xFF)}
                                    : std::string{char(op::xxx1), char(text.size())};
  return s + text;
}

// The output is compared byte for byte, so the order of the specials and the choice between xxx1
// and xxx4 are checked along with the texts.
TEST(ColourStates, TheChangeIsTheFewestSpecialsWithTheInputsColours) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> pages;
    std::int32_t from;  // the bops whose states the change leaves and reaches
    std::int32_t to;
    // In the order they are written; an empty list means that not a single byte may come out.
    std::vector<std::string> want;  // the specials written
  };
  // 264 bytes, which "color push " brings to 275, past what an xxx1 can hold.
  const std::string longColour = "rgb " + std::string(260, '1');
  // Stacks are compared from the bottom up, by text. From A, B, C to A, D only A is shared, so two
  // pops and one push do it; A, B and B, A share nothing. A global colour empties the stack, so
  // changing it means pushing the whole stack again, even entries that are equal on both sides.
  // Going back to a default needs a special of its own, "color Black" or "background gray 1".
  const Case cases[] = {
      {"the same", {{"color push A", "color push B"}, {}}, 1, 2, {}},
      {"the same texts, other specials",
       {{" color push  A"}, {"color Black", "colorpush A"}},
       1,
       2,
       {}},
      {"from none", {{"color push A", "color push B"}}, 0, 1, {"color push A", "color push B"}},
      {"to none", {{"color push A", "color push B"}}, 1, 0, {"color pop", "color pop"}},
      {"a shared bottom part stays",
       {{"color push A", "color push B", "color push C"},
        {"color pop", "color pop", "color push D"}},
       1,
       2,
       {"color pop", "color pop", "color push D"}},
      {"the same entries in another order",
       {{"color push A", "color push B"}, {"color Black", "color push B", "color push A"}},
       1,
       2,
       {"color pop", "color pop", "color push B", "color push A"}},
      {"another global colour: the whole stack again",
       {{"color G", "color push A"}, {"color H", "color push A"}},
       1,
       2,
       {"color pop", "color H", "color push A"}},
      {"back to the default global colour", {{"color G"}}, 1, 0, {"color Black"}},
      {"Black is the default", {{"color Black"}}, 1, 0, {}},
      {"an empty global colour", {{"color"}}, 0, 1, {"color"}},
      {"an empty colour pushed", {{"color push"}}, 0, 1, {"color push"}},
      {"a background", {{"background Y"}}, 0, 1, {"background Y"}},
      {"no background", {{"background Y"}}, 1, 0, {"background gray 1"}},
      {"the colours, then the background",
       {{"color push A", "background Y"}, {"color pop", "color push B", "background Z"}},
       1,
       2,
       {"color pop", "color push B", "background Z"}},
      {"a colour that needs an xxx4",
       {{"color push A"}, {"color pop", "color push " + longColour}},
       1,
       2,
       {"color pop", "color push " + longColour}},
      // Each kind of special at the longest text an xxx1 holds, and one byte longer.
      {"a push of 255 bytes, and of 256",
       {{"color push " + std::string(244, 'p'), "color push " + std::string(245, 'q')}},
       0,
       1,
       {"color push " + std::string(244, 'p'), "color push " + std::string(245, 'q')}},
      {"a global colour of 255 bytes",
       {{"color " + std::string(249, 'g')}},
       0,
       1,
       {"color " + std::string(249, 'g')}},
      {"a global colour of 256 bytes",
       {{"color " + std::string(250, 'g')}},
       0,
       1,
       {"color " + std::string(250, 'g')}},
      {"a background of 255 bytes",
       {{"background " + std::string(244, 'b')}},
       0,
       1,
       {"background " + std::string(244, 'b')}},
      {"a background of 256 bytes",
       {{"background " + std::string(245, 'b')}},
       0,
       1,
       {"background " + std::string(245, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forEveryReading(pagesWith(c.pages), [&](ColourStates& colours, const Bytes&) {
      const Sink sink;
      {
        // The inner block ends the writer's life before the sink is read, so the contents are
        // looked at only when the output is finished.
        DviWriter out(sink.file(), false);
        // Both states are in use at once, so asking for one must not spoil the other. from may lie
        // after to, as in the cases that go back to the start of the file.
        colours.writeChange(out, colours.at(c.from), colours.at(c.to));
        EXPECT_EQ(out.close(), 0);
      }
      std::string want;
      for (const std::string& w : c.want) {
        // The specials follow one another with nothing between them, so a stray byte anywhere in
        // the output fails the comparison.
        want += special(w);
      }
      const Bytes got = sink.contents();
      EXPECT_EQ(std::string(got.begin(), got.end()), want);
    });
  }
}

}  // namespace
}  // namespace folvex
