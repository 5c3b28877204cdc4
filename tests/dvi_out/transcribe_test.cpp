// Copying one input page into the output: which bytes pass unchanged, which are rewritten or
// dropped, where a font's definition appears, and what the progress display shows.

#include "dvi_out/transcribe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::between;
using test::bigEndian;
using test::Bytes;
using test::bytesOf;
using test::concat;
using test::DviBuilder;
using test::DviFixture;
using test::fontDefBytes;
using test::Sink;
using test::TempFile;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kLostSync = "! lost sync dvi in file lost dvi sync file in";
constexpr const char* kEof = "! unexpected eof on DVI file";

// Tiny buffers on both sides, so that refills and flushes fall inside the pages copied here.
constexpr std::size_t kReadBlock = 64;
constexpr std::size_t kWriteBuffer = 29;

DviReader openReader(const DviFixture& fixture, const std::optional<TempFile>& file,
                     test::FileReading how) {
  // Without a file the reader works on the fixture's bytes in memory, and how is not used.
  // kReadBlock then plays no part, so a test of refills has to ask for a file.
  if (!file) {
    return DviReader(fixture.bytes());
  }
  return test::openReader(file->path(), how, kReadBlock);
}

// Runs the input phase and lets change alter its result in one expression, since Copy needs the
// finished structure while its members are being initialised. An empty change leaves it as read.
InputStructure readInput(DviReader& in, RunSettings& settings,
                         const std::function<void(InputStructure&)>& change) {
  InputStructure input = readInputStructure(in, settings);
  if (change) {
    change(input);
  }
  return input;
}

// A PageCopier over a built file, as the output phase would set it up with every page placed,
// writing page bodies alone (no preamble or page frames) so that the output is exactly what the
// copy produced.
class Copy {
 public:
  // fromFile: read from a file, not memory. change, when given, alters what the input phase found
  // before the copier sees it. walks: how the pages are walked, by helpers or not.
  explicit Copy(const DviFixture& fixture, bool quiet = true,
                std::optional<test::FileReading> fromFile = std::nullopt,
                const std::function<void(InputStructure&)>& change = nullptr,
                const WalkLimits& walks = test::testFastPaths().walks)
      : file_(fromFile ? std::optional<TempFile>(fixture.tempFile()) : std::nullopt),
        in_(openReader(fixture, file_, fromFile.value_or(test::FileReading::kRead))),
        input_(readInput(in_, settings_, change)),
        out_(sink_.file(), false, kWriteBuffer),
        fonts_(input_.fonts, in_),
        rules_(input_, 0),
        records_(in_, input_.pages, rules_, test::everyPagePlaced(input_.pages.totalPages), walks),
        colours_(in_, records_),
        pages_(in_, out_, fonts_, rules_, records_, colours_, quiet, errors_.file()) {}

  PageCopier& pages() { return pages_; }
  FontDefinitions& fonts() { return fonts_; }
  const PageRules& rules() const { return rules_; }
  DviReader& in() { return in_; }
  DviWriter& out() { return out_; }
  const InputStructure& input() const { return input_; }
  // Once, at the end: it closes the writer.
  Bytes output() {
    // Closing pushes out what is still in the 29-byte buffer; read before that, the sink could
    // lack the tail. This also works after transcribePage has thrown, which is how tests see the
    // bytes written before a stop.
    EXPECT_EQ(out_.close(), 0);
    return sink_.contents();
  }
  std::string errors() const { return errors_.text(); }

 private:
  RunSettings settings_ = initSettings();
  std::optional<TempFile> file_;
  DviReader in_;
  InputStructure input_;
  Sink sink_;
  Sink errors_;
  DviWriter out_;
  FontDefinitions fonts_;
  PageRules rules_;
  PageRecords records_;
  ColourStates colours_;
  PageCopier pages_;
};

// Fonts the postamble defines, with names and areas of different lengths so that a definition
// copied with the wrong length shows.
struct FontInfo {
  int n;
  const char* name;
  std::uint32_t checksum;
  const char* area;
};
// The numbers sit at the edges of the encodings: 5 and 63 fit fnt_num_0 to fnt_num_63, 64 is the
// first that needs fnt1, and 255 is the last that fnt1 can hold in its one byte.
constexpr FontInfo kFonts[] = {
    {5, "cmr10", 0x4BF16079, ""},
    {63, "cmti10", 0x12345678, "tfm/"},
    {64, "cmbx10", 0x8C8C8C8C, "/usr/share/fonts/"},
    {255, "x", 0, ""},
};

// The definitions go to the postamble, not to the place reached in the file, so this may run
// before preamble(), as it does below.
DviBuilder& registerFonts(DviBuilder& b) {
  for (const FontInfo& f : kFonts) {
    b.defineFont(f.n, f.name, f.checksum, test::kTenPoints, test::kTenPoints, f.area);
  }
  return b;
}

// A file of one page, counts {1}, holding what body writes; the postamble defines kFonts.
DviFixture onePage(const std::function<void(DviBuilder&)>& body) {
  DviBuilder b;
  registerFonts(b);
  b.preamble().bop({1});
  body(b);
  b.eop();
  return b.finish();
}

// The bytes expected for a font's definition, in the form with a one-byte number, as kFonts stops
// at 255. An unlisted number throws, so a slip in a test cannot pass as an empty expectation.
Bytes def(int n) {
  for (const FontInfo& f : kFonts) {
    if (f.n == n) {
      return fontDefBytes(1, n, f.name, f.checksum, test::kTenPoints, test::kTenPoints, f.area);
    }
  }
  throw std::invalid_argument("no such test font");
}

// Asks about the 256 numbers that one byte can name and gathers the marked ones, so a test
// compares the whole set and also catches a font marked by mistake.
std::set<int> flagged(const PageRules& rules) {
  std::set<int> fonts;
  for (int f = 0; f < 256; ++f) {
    if (rules.fontWritten(f)) {
      fonts.insert(f);
    }
  }
  return fonts;
}

// Every command whose length the format fixes, at each of its widths, with parameters that hold
// the bytes of eop, bop, fnt_num and xxx1: a walk that took a parameter for a command would lose
// step and show.
DviBuilder& fixedLengthCommands(DviBuilder& b) {
  std::string all;
  for (int c = 0; c < 128; ++c) {
    all.push_back(static_cast<char>(c));
  }
  b.setChars(all);
  // Entry w - 1 fills w bytes: 0x8C is eop, 0x8B bop, 0xEF xxx1 and 0xAB fnt_num_0. The last entry
  // is 0x8C8C8C8C written as a signed number, four eop bytes in a row.
  constexpr std::int64_t kTricky[] = {140, 0x8C8B, 0xEFAB8C, -1936946036};
  for (int w = 1; w <= 4; ++w) {
    const std::int64_t v = kTricky[w - 1];
    b.setChar(w, v).put(w, v).right(w, v).down(w, v).w(w, v).x(w, v).y(w, v).z(w, v);
  }
  b.w(0).x(0).y(0).z(0);
  b.setRule(-1, 0x8C8C8C8C).putRule(0x7FFFFFFF, 0xAB).nop(3).push().push().pop().pop();
  // fnt2..fnt4 are plain commands: no definition is written for them.
  b.fntCmd(2, 5).fntCmd(3, 0xEFEFEF).fntCmd(4, -1);
  return b;
}

TEST(TranscribePage, FixedLengthCommandsPassUnchanged) {
  DviBuilder b;
  b.preamble().bop({1}).mark("body");
  fixedLengthCommands(b).mark("end").eop();
  b.bop({2}).mark("body2");
  fixedLengthCommands(b).mark("end2").eop();
  const DviFixture f = b.finish();
  Copy copy(f);
  // The later page goes first: transcribePage takes an index and finds the page itself, so calls
  // need not follow the input's order.
  copy.pages().transcribePage(1);
  copy.pages().transcribePage(0);
  EXPECT_EQ(copy.output(),
            concat({between(f.bytes(), f.at("body2"), f.at("end2")),
                    between(f.bytes(), f.at("body"), f.at("end"))}));
  EXPECT_TRUE(flagged(copy.rules()).empty());
  EXPECT_EQ(copy.errors(), "");
}

// A page of several reader blocks read from a file: each shift of the page puts a different byte
// of the repeated pattern on the first block boundary inside it, so every command of it, the
// specials and font selections included, is at some point split by a refill.
TEST(TranscribePage, CommandsSplitByARefillPassWhole) {
  DviBuilder pattern;
  pattern.fnt(5).setChars("ab").right(4, 0x8C8C8C8C).special("color push").put(3, 0xEF8C8B);
  pattern.fntCmd(1, 5).setRule(5, 6).fntCmd(2, 300).down(2, -2).special("", 2).w(0).nop();
  const Bytes unit = pattern.bytes();  // fnt1 5 comes out as fnt_num_5
  Bytes unitOut = unit;
  // One byte of fnt_num_5, two of ab, five of right4, twelve of the special (opcode, length, ten
  // of text) and four of put3 stand before it, so fnt1 is at 24. Erasing it moves its parameter
  // there, and that byte is then overwritten with fnt_num_5, which leaves the unit one byte
  // shorter.
  const std::size_t fnt1At = 1 + 2 + 5 + 12 + 4;
  ASSERT_EQ(unitOut[fnt1At], op::fnt1);
  unitOut.erase(unitOut.begin() + static_cast<std::ptrdiff_t>(fnt1At));
  unitOut[fnt1At] = static_cast<std::uint8_t>(op::fnt_num_0 + 5);

  // The unit is 46 bytes, so 256 / 46 + 1 gives 6 repeats, 276 bytes, which is more than the three
  // blocks asserted below.
  const std::size_t repeats = 4 * kReadBlock / unit.size() + 1;
  for (std::size_t shift = 0; shift < unit.size(); ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    DviBuilder b;
    registerFonts(b);
    b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(shift, 'c'))
        .bop({1})
        .mark("body");
    for (std::size_t r = 0; r < repeats; ++r) {
      b.raw(unit);
    }
    b.eop();
    const DviFixture f = b.finish();
    ASSERT_GT(repeats * unit.size(), 3 * kReadBlock);

    // The unit opens with font 5, so the definition stands before its first copy and is not
    // repeated in the others.
    Bytes expected = def(5);
    for (std::size_t r = 0; r < repeats; ++r) {
      expected.insert(expected.end(), unitOut.begin(), unitOut.end());
    }
    for (const test::FileReading how : test::kFileReadings) {
      SCOPED_TRACE(test::readingName(how));
      // Each way of reading gets a new Copy, since a font marked as written in one run would lose
      // its definition in the next.
      Copy copy(f, true, how);
      copy.pages().transcribePage(0);
      EXPECT_EQ(copy.output(), expected);
    }
  }
}

// pTeX's dir passes unchanged where the trailer says 3: at a page's head, inside push and pop,
// just before the eop, and split by a refill of the reader, its direction byte whatever it is;
// and a font first selected after dirs at every offset is defined there, as the walk that finds
// where the page selects it first steps over them.
TEST(TranscribePage, DirPassesUnchangedWhereTheTrailerSaysThree) {
  DviBuilder pattern;
  pattern.dir(1).push().dir(0).setChars("ab").dir(op::eop).pop().fnt(5).dir(3).dir(op::dir);
  const Bytes unit = pattern.bytes();
  for (std::size_t shift = 0; shift < unit.size(); ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    DviBuilder b;
    registerFonts(b);
    b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(shift, 'c'));
    b.bop({1});
    for (std::size_t r = 0; r < 3 * kReadBlock / unit.size() + 1; ++r) {
      b.raw(unit);
    }
    b.mark("late").fnt(63).dir(1).eop();
    b.bop({2}).dir(1).eop();
    const DviFixture f = b.finish({.id = kDirDviId});
    Bytes expected = between(f.bytes(), f.bopAt(1) + 45, f.bopAt(2) - 1);
    const std::size_t late = f.at("late") - (f.bopAt(1) + 45);
    ASSERT_EQ(expected[late], op::fnt_num_0 + 63);
    const Bytes lateDefinition = def(63);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(late),
                    lateDefinition.begin(),
                    lateDefinition.end());
    const std::size_t firstFont = unit.size() - 5;
    ASSERT_EQ(expected[firstFont], op::fnt_num_0 + 5);
    const Bytes definition = def(5);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(firstFont),
                    definition.begin(),
                    definition.end());
    expected.insert(expected.end(), {op::dir, 1});
    for (const test::FileReading how : test::kFileReadings) {
      SCOPED_TRACE(test::readingName(how));
      Copy copy(f, true, how);
      copy.pages().transcribePage(0);
      copy.pages().transcribePage(1);
      EXPECT_EQ(copy.output(), expected);
    }
  }
}

TEST(TranscribePage, FontSelections) {
  struct Case {
    const char* what;
    std::function<void(DviBuilder&)> body;
    Bytes expected;
    std::set<int> fonts;  // fontsWritten afterwards
  };
  // fnt_num_0 is 171, so font 5 is 176 and font 63 is 234, the last before fnt1 at 235. An fnt1
  // within that range is shortened, while fnt2 to fnt4 keep their form even for font 5.
  const Case cases[] = {
      {"fnt1 63 becomes fnt_num_63",
       [](DviBuilder& b) { b.fntCmd(1, 63).setChars("a"); },
       concat({def(63), {234, 'a'}}),
       {63}},
      {"fnt1 64 stays fnt1",
       [](DviBuilder& b) { b.fntCmd(1, 64).setChars("a"); },
       concat({def(64), {235, 64, 'a'}}),
       {64}},
      {"fnt1 255", [](DviBuilder& b) { b.fntCmd(1, 255); }, concat({def(255), {235, 255}}), {255}},
      {"the definition comes before the first selection only",
       [](DviBuilder& b) {
         b.setChars("a").fnt(5).setChars("b").fnt(5).fntCmd(1, 5).setChars("c");
       },
       concat({{'a'}, def(5), {176, 'b', 176, 176, 'c'}}),
       {5}},
      {"two fonts in turn",
       [](DviBuilder& b) { b.fnt(5).fntCmd(1, 64).fnt(5).fntCmd(1, 64).fnt(63); },
       concat({def(5), {176}, def(64), {235, 64, 176, 235, 64}, def(63), {234}}),
       {5, 63, 64}},
      {"fnt2 to fnt4 pass without a definition",
       [](DviBuilder& b) { b.fntCmd(2, 5).fntCmd(3, 64).fntCmd(4, 255).setChars("a"); },
       {236, 0, 5, 237, 0, 0, 64, 238, 0, 0, 0, 255, 'a'},
       {}},
      {"in-page definitions are dropped",
       [](DviBuilder& b) {
         // The four widths carry names and areas of different lengths, so b follows a directly
         // when each definition was skipped by its own size. Being defined here does not mark font
         // 5 as written.
         b.setChars("a")
             .fontDef(1, 5, "cmr10", 1, 2, 3)
             .fontDef(2, 300, "cmbx12", 4, 5, 6, "fonts/")
             .fontDef(3, 70000, "", 7, 8, 9)
             .fontDef(4, -1, "cmsy10", 10, 11, 12, "a")
             .setChars("b");
       },
       {'a', 'b'},
       {}},
      {"a selection after an in-page definition takes the postamble's",
       [](DviBuilder& b) { b.fontDef(1, 5, "other", 99, 98, 97, "elsewhere/").fnt(5); },
       concat({def(5), {176}}),
       {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Copy copy(onePage(c.body));
    copy.pages().transcribePage(0);
    EXPECT_EQ(copy.output(), c.expected);
    EXPECT_EQ(flagged(copy.rules()), c.fonts);
  }
}

TEST(TranscribePage, FontsAreDefinedAtTheirFirstUseInOutputOrder) {
  DviBuilder b;
  registerFonts(b);
  b.preamble();
  b.bop({1}).fnt(5).setChars("1").eop();
  b.bop({2}).fnt(5).setChars("2").fntCmd(1, 64).setChars("2").eop();
  b.bop({3}).fntCmd(1, 64).setChars("3").eop();
  Copy copy(b.finish());
  // Page 3 comes first and so brings font 64's definition; page 1 brings font 5's. Page 2 uses
  // both and page 1 is then repeated without another definition, because the marks last from one
  // page to the next.
  copy.pages().transcribePage(2);
  EXPECT_EQ(flagged(copy.rules()), std::set<int>{64});
  copy.pages().transcribePage(0);
  copy.pages().transcribePage(1);
  copy.pages().transcribePage(0);
  EXPECT_EQ(
      copy.output(),
      concat({def(64), {235, 64, '3'}, def(5), {176, '1'}, {176, '2', 235, 64, '2'}, {176, '1'}}));
  EXPECT_EQ(flagged(copy.rules()), (std::set<int>{5, 64}));
}

TEST(CopyFontDef, CopiesThePostambleDefinitionAloneAndLeavesTheInputAlone) {
  DviBuilder b;
  registerFonts(b);
  b.preamble().bop({1}).eop();
  const DviFixture f = b.finish();
  Copy copy(f);
  // Any position away from the definitions would do: copyFontDef takes its bytes from the
  // postamble, and a page walk in progress must not lose its place.
  copy.in().seekInput(3);
  copy.fonts().copyFontDef(copy.out(), 64);
  EXPECT_EQ(copy.in().position(), 3);
  copy.fonts().copyFontDef(copy.out(), 5);
  // Copying a definition does not mark the font; the mark appears when transcribePage meets a
  // selection.
  EXPECT_TRUE(flagged(copy.rules()).empty());
  EXPECT_EQ(copy.output(), concat({def(64), def(5)}));
}

TEST(TranscribePage, SelectingAFontThePostambleLacksStops) {
  struct Case {
    std::function<void(DviBuilder&)> body;
    const char* message;
  };
  // Both fnt_num and fnt1 are tried, and font 0 as well, which must not pass for no font at all.
  const Case cases[] = {
      {[](DviBuilder& b) { b.fnt(7); }, "! font 7 is used but not defined in the postamble"},
      {[](DviBuilder& b) { b.fnt(0); }, "! font 0 is used but not defined in the postamble"},
      {[](DviBuilder& b) { b.fntCmd(1, 200); },
       "! font 200 is used but not defined in the postamble"},
      // Defined on the page itself, which does not count.
      {[](DviBuilder& b) { b.fontDef(1, 9, "cmr10", 0, 1, 1).fnt(9); },
       "! font 9 is used but not defined in the postamble"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Copy copy(onePage(c.body));
    EXPECT_THAT([&] { copy.pages().transcribePage(0); },
                ThrowsMessage<FatalError>(StrEq(c.message)));
  }
}

TEST(TranscribePage, SpecialsPassWholeInTheirOwnWidth) {
  const std::string long300(300, 's');
  struct Case {
    int width;
    std::string text;
  };
  // 255 is the longest text xxx1 can declare, so the 300 bytes start at xxx2. They are also more
  // than ten times the write buffer.
  const Case cases[] = {
      {1, ""},
      {2, ""},
      {3, ""},
      {4, ""},
      {1, "color push Black"},
      {2, "color push Black"},
      {3, "color push Black"},
      {4, "color push Black"},
      {1, std::string(255, 'x')},
      {2, long300},
      {3, long300},
      {4, long300},
      {1, "\x8C\x8B\xEF"},  // eop, bop and xxx1 bytes in the text are text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("xxx" + std::to_string(c.width) + " of " + std::to_string(c.text.size()));
    DviBuilder b;
    b.preamble().bop({1}).setChars("a").special(c.text, c.width).setChars("b").eop();
    Copy copy(b.finish());
    copy.pages().transcribePage(0);
    // xxx1 to xxx4 are 239 to 242, hence 238 + width. The length is not packed into a narrower
    // form: the 16 bytes of text under xxx4 keep their four length bytes.
    EXPECT_EQ(copy.output(),
              concat({{'a', static_cast<std::uint8_t>(238 + c.width)},
                      bigEndian(static_cast<std::int64_t>(c.text.size()), c.width),
                      bytesOf(c.text),
                      {'b'}}));
  }
}

TEST(TranscribePage, ASpecialLongerThanTheFileRunsIntoEof) {
  struct Case {
    int width;
    std::int64_t declared;
  };
  // declared goes into the length field while three bytes of text follow. Added to a position in
  // 32 bits, 0xFFFFFFF0 would step back 16 bytes instead of running past the end; the last two are
  // plainly positive and merely too long.
  const Case cases[] = {
      {4, 0x80000000},  // would be negative as a signed length
      {4, 0xFFFFFFFF},  // would be -1
      {4, 0xFFFFFFF0},
      {3, 0xFFFFFF},
      {1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.declared));
    DviBuilder b;
    b.preamble().bop({1}).eop();
    b.bop({2}).setChars("a").special("abc", c.width, c.declared).setChars("b").eop();
    Copy copy(b.finish());
    EXPECT_THAT([&] { copy.pages().transcribePage(1); }, ThrowsMessage<FatalError>(StrEq(kEof)));
  }
}

// Page 1 heads with the landscape special, so the input phase finds it; both pages then carry
// the same specials.
DviFixture landscapePages(bool headSpecial) {
  const auto specials = [](DviBuilder& b) {
    b.setChars("a")
        .special("landscape")
        .special("landscape, rotated", 2)
        .special("Landscape")
        .special("landscap")
        .setChars("e")  // the ninth byte compared is the set_char after the text
        .special("portrait")
        .special("landscap")
        .setChars("E");
  };
  DviBuilder b;
  b.preamble().bop({1});
  if (headSpecial) {
    b.special("landscape");
  } else {
    // With portrait ahead of it, landscape is not the page's first special, so the input phase
    // does not record it.
    b.special("portrait").special("landscape");
  }
  specials(b);
  b.eop().bop({2});
  specials(b);
  b.eop();
  return b.finish();
}

// The length field is one byte, so s may have at most 255 bytes.
Bytes xxx1(std::string_view s) {
  return concat({{239, static_cast<std::uint8_t>(s.size())}, bytesOf(s)});
}

TEST(TranscribePage, LandscapeSpecialsLeaveOnlyTheFirstInputPage) {
  const Bytes allSpecials = concat({{'a'},
                                    xxx1("landscape"),
                                    {240, 0, 18},
                                    bytesOf("landscape, rotated"),
                                    xxx1("Landscape"),
                                    xxx1("landscap"),
                                    {'e'},
                                    xxx1("portrait"),
                                    xxx1("landscap"),
                                    {'E'}});
  // What decides is the nine bytes from the start of the text: longer text beginning with
  // landscape is dropped, a capital L is kept. The first landscap goes because the set_char e
  // after it completes the nine; that e stays, being a command of its own. The second is followed
  // by E and is kept.
  const Bytes kept =
      concat({{'a'}, xxx1("Landscape"), {'e'}, xxx1("portrait"), xxx1("landscap"), {'E'}});
  struct Case {
    const char* what;
    bool headSpecial;
    bool forget;  // drop the special the input phase found
    std::int32_t index;
    bool found;
    Bytes expected;
  };
  // Dropping takes both the first input page and a recorded landscapePos. Page 2 of the same file
  // keeps its specials, and page 1 keeps them when the record is missing or cleared.
  const Case cases[] = {
      {"first page, found: every landscape special dropped", true, false, 0, true, kept},
      {"second page: copied", true, false, 1, true, concat({allSpecials})},
      {"first page, not heading it: copied",
       false,
       false,
       0,
       false,
       concat({xxx1("portrait"), xxx1("landscape"), allSpecials})},
      {"first page, flag cleared: copied",
       true,
       true,
       0,
       false,
       concat({xxx1("landscape"), allSpecials})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Copy copy(landscapePages(c.headSpecial), true, std::nullopt, [&c](InputStructure& input) {
      if (c.forget) {
        input.landscapePos.reset();
      }
    });
    ASSERT_EQ(copy.input().landscapePos.has_value(), c.found);
    copy.pages().transcribePage(c.index);
    EXPECT_EQ(copy.output(), c.expected);
  }
}

TEST(TranscribePage, CommandsThatCannotStandInAPageStop) {
  for (const int bad : {139, 247, 248, 249, 250, 251, 252, 253, 254, 255}) {
    SCOPED_TRACE(bad);
    DviBuilder b;
    // 22 bytes of preamble, 45 of bop and 33 nops put the bad byte at 100.
    b.preamble().bop({1}).nop(33).mark("bad").byte(bad).setChars("z").eop();
    const DviFixture f = b.finish();
    ASSERT_EQ(f.at("bad"), 100u);
    Copy copy(f);
    EXPECT_THAT([&] { copy.pages().transcribePage(0); },
                ThrowsMessage<FatalError>(StrEq(kLostSync)));
    // The position printed is one past the offending byte, which the reader has already taken: 100
    // is shown as 101.
    EXPECT_EQ(copy.errors(), "Bad dvi command was " + std::to_string(bad) + " at 101\n");
    // What came before the stop is kept. The 33 nops are more than the 29 bytes of the write
    // buffer, so they span a flush.
    EXPECT_EQ(copy.output(), test::nops(33));
  }
}

// Where the trailer says 2, 255 is no command, with or without a dir in the file's other pages:
// the run stops at it as at any undefined opcode.
TEST(TranscribePage, DirWhereTheTrailerSaysTwoStops) {
  for (const std::size_t page : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("dir on page " + std::to_string(page + 1));
    DviBuilder b;
    b.preamble().bop({1}).nop(33).mark("dir").dir(1).setChars("z").eop();
    b.bop({2}).setChars("y").mark("second").dir(0).eop();
    const DviFixture f = b.finish({.id = kDviId});
    Copy copy(f);
    EXPECT_THAT([&] { copy.pages().transcribePage(static_cast<std::int32_t>(page)); },
                ThrowsMessage<FatalError>(StrEq(kLostSync)));
    const std::size_t at = f.at(page == 0 ? "dir" : "second");
    EXPECT_EQ(copy.errors(), "Bad dvi command was 255 at " + std::to_string(at + 1) + "\n");
    EXPECT_EQ(copy.output(), page == 0 ? test::nops(33) : Bytes{'y'});
  }
}

TEST(TranscribePage, TheBadCommandLineFollowsTheProgressNumber) {
  DviBuilder b;
  b.preamble().bop({1}).eop().bop({2}).nop(2).byte(250).eop();
  const DviFixture f = b.finish();
  Copy copy(f, false);
  copy.pages().transcribePage(0);
  EXPECT_THAT([&] { copy.pages().transcribePage(1); }, ThrowsMessage<FatalError>(StrEq(kLostSync)));
  // The opening bracket and number are shown before the page is walked and the closing bracket
  // after it, so a stop leaves [2 open and the message follows with no break. The position adds
  // the 45 bytes of bop, two nops and one for the byte taken.
  EXPECT_EQ(copy.errors(),
            "[1] [2Bad dvi command was 250 at " + std::to_string(f.bopAt(2) + 45 + 2 + 1) + "\n");
}

TEST(TranscribePage, AMissingEopStopsAtTheNextBopOrThePost) {
  DviBuilder b;
  b.preamble().bop({1}).setChars("ab");  // no eop
  b.bop({2}).setChars("cd");             // nor here
  const DviFixture f = b.finish();
  struct Case {
    std::int32_t index;
    std::size_t stopsAt;
    Bytes written;
  };
  // With no eop the walk goes straight on into the bop of page 2, or into post after the last
  // page, and neither can stand in a page. The end of a page is thus found by its eop, not from
  // where the next one begins.
  const Case cases[] = {
      {0, f.bopAt(2), {'a', 'b'}},
      {1, f.postAt(), {'c', 'd'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Copy copy(f);
    EXPECT_THAT([&] { copy.pages().transcribePage(c.index); },
                ThrowsMessage<FatalError>(StrEq(kLostSync)));
    EXPECT_EQ(copy.errors(),
              "Bad dvi command was " + std::to_string(f.bytes()[c.stopsAt]) + " at " +
                  std::to_string(c.stopsAt + 1) + "\n");
    EXPECT_EQ(copy.output(), c.written);
  }
}

DviFixture emptyPages(int count) {
  DviBuilder b;
  b.preamble();
  for (int k = 1; k <= count; ++k) {
    b.bop({k}).eop();
  }
  return b.finish();
}

TEST(TranscribePage, ProgressShowsSequenceNumbersOnLinesOfSeventySixColumns) {
  const DviFixture f = emptyPages(120);
  struct Case {
    const char* what;
    std::vector<std::int32_t> indexes;
    std::string shown;
    std::vector<int> columns;  // progressColumn after each page
  };
  // A number takes its digits and three more columns: nine of 4 and eight of 5 make 76 at page 17,
  // so page 18 opens a new line and the column becomes 5. In the third case page 110 starts after
  // column 73, where its three digits reach 76, and it stays, ending at 79. The break is written
  // with the next number, which is why 76 or 79 is seen and not 0.
  const Case cases[] = {
      {"pages 1 to 18",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       "[1] [2] [3] [4] [5] [6] [7] [8] [9] [10] [11] [12] [13] [14] [15] [16] [17] \n[18] ",
       {4, 8, 12, 16, 20, 24, 28, 32, 36, 41, 46, 51, 56, 61, 66, 71, 76, 5}},
      {"three digits",
       {99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113},
       "[100] [101] [102] [103] [104] [105] [106] [107] [108] [109] [110] [111] [112] \n"
       "[113] [114] ",
       {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 6, 12}},
      {"a number ending exactly at column 76 stays on the line",
       {0, 1, 9, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110},
       "[1] [2] [10] [100] [101] [102] [103] [104] [105] [106] [107] [108] [109] [110] \n[111] ",
       {4, 8, 13, 19, 25, 31, 37, 43, 49, 55, 61, 67, 73, 79, 6}},
      {"out of order and repeated", {4, 4, 0, 119}, "[5] [5] [1] [120] ", {4, 8, 12, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.indexes.size(), c.columns.size());
    Copy copy(f, false);
    for (std::size_t k = 0; k < c.indexes.size(); ++k) {
      copy.pages().transcribePage(c.indexes[k]);
      // Checked after each page, as the final text would not show a wrong count that had yet to
      // cause a break.
      EXPECT_EQ(copy.pages().progressColumn(), c.columns[k]) << "after page " << c.indexes[k] + 1;
    }
    EXPECT_EQ(copy.errors(), c.shown);
    EXPECT_TRUE(copy.output().empty());  // empty bodies write nothing
  }
}

TEST(TranscribePage, QuietShowsNothing) {
  Copy copy(emptyPages(20));
  for (std::int32_t k = 0; k < 20; ++k) {
    copy.pages().transcribePage(k);
  }
  // Copy is quiet by default. The column stays at 0 because it counts what is shown, not the pages
  // copied.
  EXPECT_EQ(copy.pages().progressColumn(), 0);
  EXPECT_EQ(copy.errors(), "");
  EXPECT_TRUE(copy.output().empty());
}

}  // namespace
}  // namespace folvex
