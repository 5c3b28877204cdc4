// The input phase on built files: every refusal with its exact message, the message a file with
// two faults gets, the files it accepts at the edges of its tests, and the points at which the
// layout's steps run between its reads.

#include "dvi_in/postamble.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kTooShort = "! dvi file too short";
constexpr const char* kRatherShort = "! rather short dvi file, ain't it?";
constexpr const char* kBadPointer = "! dvi file malformed; impossible pointer";
constexpr const char* kNumDen = "! change this program to support non-TeX num/den values";
constexpr const char* kBadMag = "! impossible magnification value";
constexpr const char* kBadCount = "! impossible page count value";
constexpr const char* kMissedBop = "! missed a bop somehow";
constexpr const char* kEof = "! unexpected eof on DVI file";
constexpr const char* kPostambleJunk = "! only nop's and font def's allowed in postamble";

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

std::int64_t size(const DviFixture& f) {
  return static_cast<std::int64_t>(f.size());
}
std::int64_t bop(const DviFixture& f, int page) {
  return static_cast<std::int64_t>(f.bopAt(page));
}
std::int64_t post(const DviFixture& f) {
  return static_cast<std::int64_t>(f.postAt());
}

// Three pages with \count0 1, 2, 3 and font 0 defined on the first page and in the postamble.
DviFixture three(const FinishOptions& options = {}) {
  return simplePagesBuilder(3).finish(options);
}

// Three pages and 60 bytes after the trailer, with the last page's pointer moved to a bop
// opcode placed back bytes before the end.
DviFixture bopNearTheEnd(std::size_t back);

// Offsets of the fields that the damage below changes.
std::size_t qAt(const DviFixture& f) {
  return f.postPostAt() + 1;
}
std::size_t pAt(const DviFixture& f) {
  return f.postAt() + 1;
}
std::size_t backPointerAt(const DviFixture& f, int page) {
  return f.bopAt(page) + 41;
}

InputStructure read(const DviFixture& f, RunSettings settings = initSettings()) {
  DviReader in(f.bytes());
  return readInputStructure(in, settings);
}

// The ways a run reads its input: from memory, where the bop chain is read in place, and from a
// file, by read() in blocks of 64 bytes (a reader's call for each field) or through a mapping.
enum class Input { kMemory, kRead, kMapped };
constexpr Input kInputs[] = {Input::kMemory, Input::kRead, Input::kMapped};

const char* inputName(Input how) {
  switch (how) {
    case Input::kMemory:
      return "in memory";
    case Input::kRead:
      return "read()";
    case Input::kMapped:
      return "mapped";
  }
  return "?";
}

// Calls use with a reader of the fixture as how says.
template <typename Use>
auto withReader(const DviFixture& f, Input how, Use use) {
  if (how == Input::kMemory) {
    DviReader in(f.bytes());
    return use(in);
  }
  const test::TempDir dir("folvex-postamble");
  const std::string path = dir / "in.dvi";
  test::writeFile(path, f.bytes());
  DviReader in = test::openReader(
      path, how == Input::kRead ? test::FileReading::kRead : test::FileReading::kMapped, 64);
  return use(in);
}

InputStructure readAs(const DviFixture& f, Input how) {
  return withReader(f, how, [](DviReader& in) {
    RunSettings settings = initSettings();
    return readInputStructure(in, settings);
  });
}

// The bop positions the chain gives, or the message it fails with, keeping the \count0 values
// or not.
std::string chainOutcome(const DviFixture& f, Input how, bool keepCount0) {
  return withReader(f, how, [&](DviReader& in) -> std::string {
    try {
      const Postamble post = readPostamble(in);
      std::string positions;
      for (const std::int32_t p : buildPageDirectory(in, post, keepCount0).bopPositions) {
        positions += std::to_string(p) + " ";
      }
      return positions;
    } catch (const FatalError& e) {
      return e.what();
    }
  });
}

// The page directory as the walk leaves it, \count0 values and all.
PageDirectory directoryOf(const DviFixture& f) {
  DviReader in(f.bytes());
  return buildPageDirectory(in, readPostamble(in));
}

DviFixture bopNearTheEnd(std::size_t back) {
  DviFixture f = three({.trailing = Bytes(60, 0)});
  const std::size_t at = f.size() - back;
  return f.poke1(at, op::bop).poke4(pAt(f), static_cast<std::int64_t>(at));
}

// Bytes of one value with an identifier and two 223s at pos, the last three bytes.
DviFixture idAt(std::size_t pos, std::uint8_t id, std::uint8_t filler) {
  DviFixture f(Bytes(pos + 3, filler));
  return f.poke1(pos, id).poke1(pos + 1, 223).poke1(pos + 2, 223);
}

struct RefusalCase {
  const char* name;
  std::function<DviFixture()> make;
  const char* message;
};

TEST(ReadPostambleTest, RefusesDamagedFilesWithTheirMessage) {
  const std::vector<RefusalCase> cases = {
      {"9 bytes", [] { return DviFixture(Bytes(9, 0)); }, kTooShort},
      {"a valid file cut to 9 bytes", [] { return three().truncate(9); }, kTooShort},
      {"10 zero bytes", [] { return DviFixture(Bytes(10, 0)); }, kRatherShort},
      {"no trailer", [] { return three({.omitTrailer = true}); }, kRatherShort},
      // TeX's 2 and pTeX's 3 are identifiers; the bytes around them are not.
      {"id byte 1", [] { return three({.id = 1}); }, kRatherShort},
      {"id byte 4", [] { return three({.id = 4}); }, kRatherShort},
      {"id byte 0xFF", [] { return three({.id = 0xFF}); }, kRatherShort},
      {"3 223 223 at position 9", [] { return idAt(9, 3, 0); }, kRatherShort},
      {"3 223 223 at position 10", [] { return idAt(10, 3, 0x7F); }, kBadPointer},
      {"2 223 223 at position 9", [] { return idAt(9, 2, 0); }, kRatherShort},
      // Position 10 passes: the four bytes in front of it are then taken as the pointer.
      {"2 223 223 at position 10", [] { return idAt(10, 2, 0x7F); }, kBadPointer},
      {"q past the end",
       [] {
         DviFixture f = three();
         return f.poke4(qAt(f), size(f) + 1);
       },
       kBadPointer},
      {"q = -2",
       [] {
         DviFixture f = three();
         return f.poke4(qAt(f), -2);
       },
       kBadPointer},
      {"q = -2^31",
       [] {
         DviFixture f = three();
         return f.poke4(qAt(f), kInt32Min);
       },
       kBadPointer},
      // num is read at position 4, where TeX's num and den overlap: 92 C0 1C 3B.
      {"q = -1", [] { return three({.q = -1}); }, kNumDen},
      {"q = file length",
       [] {
         DviFixture f = three();
         return f.poke4(qAt(f), size(f));
       },
       kEof},
      {"p past the end",
       [] {
         DviFixture f = three();
         return f.poke4(pAt(f), size(f) + 1);
       },
       kBadPointer},
      {"p = -2", [] { return three({.p = -2}); }, kBadPointer},
      {"p = file length",
       [] {
         DviFixture f = three();
         return f.poke4(pAt(f), size(f));
       },
       kEof},
      // A bop whose back pointer runs past the end, at each distance from it that cuts the
      // pointer: bytes after the trailer hold it.
      {"a bop 44 bytes from the end", [] { return bopNearTheEnd(44); }, kEof},
      {"a bop 42 bytes from the end", [] { return bopNearTheEnd(42); }, kEof},
      {"a bop 41 bytes from the end", [] { return bopNearTheEnd(41); }, kEof},
      {"a bop at the last byte", [] { return bopNearTheEnd(1); }, kEof},
      {"p = -1 with three pages to find", [] { return three({.p = -1}); }, kMissedBop},
      {"p at the first command of a page",
       [] {
         DviFixture f = three();
         return f.poke4(pAt(f), bop(f, 3) + 45);
       },
       kMissedBop},
      {"num 25400001", [] { return three({.num = 25400001}); }, kNumDen},
      {"den 473628673", [] { return three({.den = 473628673}); }, kNumDen},
      {"num and den swapped",
       [] { return three({.num = kDefaultDen, .den = kDefaultNum}); },
       kNumDen},
      {"mag 0", [] { return three({.mag = 0}); }, kBadMag},
      {"mag 1000001", [] { return three({.mag = 1000001}); }, kBadMag},
      {"mag -1", [] { return three({.mag = -1}); }, kBadMag},
      {"mag -2^31", [] { return three({.mag = kInt32Min}); }, kBadMag},
      {"t = 0", [] { return three({.t = 0}); }, kBadCount},
      {"back-pointer past the end",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       kBadPointer},
      {"back-pointer -2 on the second page",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 2), -2);
       },
       kBadPointer},
      {"back-pointer into the preamble",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 3), 3);
       },
       kMissedBop},
      {"back-pointer = file length",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 3), size(f));
       },
       kEof},
      {"second page not a bop",
       [] {
         DviFixture f = three();
         return f.poke1(f.bopAt(2), op::nop);
       },
       kMissedBop},
      {"t one more than the chain", [] { return three({.t = 4}); }, kMissedBop},
      {"t two more than the chain", [] { return three({.t = 5}); }, kMissedBop},
      {"t = 65535", [] { return three({.t = 65535}); }, kMissedBop},
      {"fnt_def2 in the postamble",
       [] { return three({.beforeFontDefs = fontDefBytes(2, 300, "cmr10", 0, 1, 1)}); },
       kPostambleJunk},
      // Only the font scan looks at post_post, as the end of the definitions.
      {"post_post opcode replaced",
       [] {
         DviFixture f = three();
         return f.poke1(f.postPostAt(), 0);
       },
       kPostambleJunk},
      // The last 2 223 223 in the file counts, even behind the real trailer.
      {"a second trailer behind the first",
       [] {
         return three({.trailing = {0xFF, 0xFF, 0xFF, 0x00, 2, 223, 223}});
       },
       kBadPointer},
      {"a second trailer with id 3 behind the first",
       [] {
         return three({.trailing = {0xFF, 0xFF, 0xFF, 0x00, 3, 223, 223}});
       },
       kBadPointer},
      {"a second trailer with id 2 behind one with id 3",
       [] {
         return three({.id = 3, .trailing = {0xFF, 0xFF, 0xFF, 0x00, 2, 223, 223}});
       },
       kBadPointer},

      // Two faults: the test that comes first names the file.
      {"id byte 4 and q past the end",
       [] {
         DviFixture f = three({.id = 4});
         return f.poke4(qAt(f), size(f) + 1);
       },
       kRatherShort},
      {"q past the end and mag 0",
       [] {
         DviFixture f = three({.mag = 0});
         return f.poke4(qAt(f), size(f) + 1);
       },
       kBadPointer},
      {"num and mag", [] { return three({.num = 1, .mag = 0}); }, kNumDen},
      {"den and mag", [] { return three({.den = 1, .mag = 0}); }, kNumDen},
      {"mag and t", [] { return three({.mag = 0, .t = 0}); }, kBadMag},
      {"mag and back-pointer",
       [] {
         DviFixture f = three({.mag = 1000001});
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       kBadMag},
      {"t = 0 and p past the end",
       [] {
         DviFixture f = three({.t = 0});
         return f.poke4(pAt(f), size(f) + 1);
       },
       kBadCount},
      {"last page not a bop and its back-pointer past the end",
       [] {
         DviFixture f = three();
         f.poke1(f.bopAt(3), op::nop);
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       kMissedBop},
      {"last page's back-pointer past the end and second page not a bop",
       [] {
         DviFixture f = three();
         f.poke1(f.bopAt(2), op::nop);
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       kBadPointer},
      {"second page's back-pointer past the end and last page not a bop",
       [] {
         DviFixture f = three();
         f.poke1(f.bopAt(3), op::nop);
         return f.poke4(backPointerAt(f, 2), size(f) + 1);
       },
       kMissedBop},
      {"back-pointer past the end and fnt_def2 in the postamble",
       [] {
         DviFixture f = three({.beforeFontDefs = fontDefBytes(2, 300, "f", 0, 1, 1)});
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       kBadPointer},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DviFixture f = c.make();
    for (const Input how : kInputs) {
      SCOPED_TRACE(inputName(how));
      EXPECT_THAT([&] { readAs(f, how); }, ThrowsMessage<FatalError>(StrEq(c.message)));
      // Bounds by occurrence keep the \count0 values; the chain ends the same.
      EXPECT_EQ(chainOutcome(f, how, true), chainOutcome(f, how, false));
    }
  }
}

struct Directory {
  std::vector<std::int32_t> bopPositions;
  std::vector<std::int32_t> count0Values;
  std::int32_t magnification = 1000;
  std::uint8_t id = kDviId;  // the trailer's
};

struct AcceptCase {
  const char* name;
  std::function<DviFixture()> make;
  std::function<Directory(const DviFixture&)> expected;
};

std::vector<std::int32_t> bops(const DviFixture& f, std::initializer_list<int> pages) {
  std::vector<std::int32_t> out;
  for (const int page : pages) {
    out.push_back(static_cast<std::int32_t>(f.bopAt(page)));
  }
  return out;
}

Directory allThree(const DviFixture& f) {
  return {bops(f, {1, 2, 3}), {1, 2, 3}};
}

Directory withDir(const DviFixture& f) {
  Directory d = allThree(f);
  d.id = kDirDviId;
  return d;
}

TEST(ReadPostambleTest, AcceptsFilesAtTheEdgesOfItsTests) {
  const std::vector<AcceptCase> cases = {
      {"three valid pages", [] { return three(); }, allThree},
      {"only two 223s", [] { return three({.padding = 2}); }, allThree},
      {"bytes after the trailer",
       [] {
         return three({.trailing = {0, 1, 2, 223, 0, 223, 2}});
       },
       allThree},
      {"post opcode not tested",
       [] {
         DviFixture f = three();
         return f.poke1(f.postAt(), 0);
       },
       allThree},
      {"the preamble's num, den and mag not examined",
       [] {
         DviBuilder b;
         b.preamble(1, 1, 0).bop({1}).eop().bop({2}).eop().bop({3}).eop();
         return b.finish({.num = kDefaultNum, .den = kDefaultDen, .mag = 1000});
       },
       allThree},
      // The id byte is wrong, but a page holds set_char_2 (or set_char_3) fnt_num_52 fnt_num_52
      // behind a right4 whose value is the post position: that is the trailer the search finds.
      {"a trailer pattern inside a page",
       [] {
         DviBuilder b = simplePagesBuilder(2);
         b.bop({3}).mark("right4").right(4, 0).setChars("\x02").fnt(52).fnt(52).eop();
         DviFixture f = b.finish({.id = 4});
         return f.poke4(f.at("right4") + 1, post(f));
       },
       allThree},
      {"a trailer pattern with id 3 inside a page",
       [] {
         DviBuilder b = simplePagesBuilder(2);
         b.bop({3}).mark("right4").right(4, 0).setChars("\x03").fnt(52).fnt(52).eop();
         DviFixture f = b.finish({.id = 4});
         return f.poke4(f.at("right4") + 1, post(f));
       },
       withDir},
      {"id byte 3", [] { return three({.id = 3}); }, withDir},
      {"id byte 3, only two 223s", [] { return three({.id = 3, .padding = 2}); }, withDir},
      {"id byte 3 and bytes after the trailer",
       [] {
         return three({.id = 3, .trailing = {0, 1, 3, 223, 0, 223, 2}});
       },
       withDir},
      // The last 2 or 3 followed by 223 223 is the identifier, whichever comes first in the file.
      {"an id-3 trailer behind a 2 223 223 inside a page",
       [] {
         DviBuilder b = simplePagesBuilder(2);
         b.bop({3}).setChars("\x02").fnt(52).fnt(52).eop();
         return b.finish({.id = 3});
       },
       withDir},
      {"mag 1",
       [] { return three({.mag = 1}); },
       [](const DviFixture& f) {
         Directory d = allThree(f);
         d.magnification = 1;
         return d;
       }},
      {"mag 1000000",
       [] { return three({.mag = 1000000}); },
       [](const DviFixture& f) {
         Directory d = allThree(f);
         d.magnification = 1000000;
         return d;
       }},
      {"t = 1",
       [] { return three({.t = 1}); },
       [](const DviFixture& f) {
         return Directory{bops(f, {3}), {3}};
       }},
      // With one page no opcode is tested: p may point at the first command of a page.
      {"t = 1 with p at a push",
       [] {
         DviFixture f = three({.t = 1});
         return f.poke4(pAt(f), bop(f, 3) + 45);
       },
       [](const DviFixture& f) {
         const std::size_t p = f.bopAt(3) + 45;
         return Directory{{static_cast<std::int32_t>(p)}, {f.signedAt(p + 1, 4)}};
       }},
      {"t smaller than the chain",
       [] { return three({.t = 2}); },
       [](const DviFixture& f) {
         return Directory{bops(f, {2, 3}), {2, 3}};
       }},
      {"first page not a bop",
       [] {
         DviFixture f = three();
         return f.poke1(f.bopAt(1), op::nop);
       },
       allThree},
      {"first page's back-pointer never read",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 1), size(f) + 1);
       },
       allThree},
      {"negative and repeated \\count0",
       [] {
         DviBuilder b;
         b.preamble();
         for (const std::int32_t c : {-5, static_cast<std::int32_t>(kInt32Min), -5, 7, 7}) {
           b.bop({c}).eop();
         }
         return b.finish();
       },
       [](const DviFixture& f) {
         return Directory{bops(f, {1, 2, 3, 4, 5}),
                          {-5, static_cast<std::int32_t>(kInt32Min), -5, 7, 7}};
       }},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DviFixture f = c.make();
    const Directory expected = c.expected(f);
    for (const Input how : kInputs) {
      SCOPED_TRACE(inputName(how));
      InputStructure input;
      ASSERT_NO_THROW(input = readAs(f, how));
      EXPECT_EQ(input.postamble.fileLength, size(f));
      EXPECT_EQ(input.postamble.postamblePos, post(f));
      EXPECT_EQ(input.postamble.magnification, expected.magnification);
      EXPECT_EQ(input.postamble.id, expected.id);
      EXPECT_EQ(input.pages.totalPages, static_cast<std::int32_t>(expected.bopPositions.size()));
      EXPECT_THAT(input.pages.bopPositions, ElementsAreArray(expected.bopPositions));
      // The \count0 values are needed only while occurrences are resolved.
      EXPECT_TRUE(input.pages.count0Values.empty());
      EXPECT_EQ(input.pages.count0Values.capacity(), 0u);
    }
    EXPECT_THAT(directoryOf(f).count0Values, ElementsAreArray(expected.count0Values));
    // Without bounds by occurrence none are kept, and the positions are the same.
    DviReader in(f.bytes());
    const PageDirectory bare = buildPageDirectory(in, readPostamble(in), false);
    EXPECT_THAT(bare.bopPositions, ElementsAreArray(expected.bopPositions));
    EXPECT_TRUE(bare.count0Values.empty());
  }
}

TEST(ReadPostambleTest, RecordsFontsAndLandscapeOfAValidFile) {
  DviBuilder b = simplePagesBuilder(2);
  b.defineFont(7, "cmbx10");
  const DviFixture f = b.finish();
  const InputStructure input = read(f);
  for (std::size_t k = 0; k < input.fonts.size(); ++k) {
    const std::int32_t expected = k == 0 ? static_cast<std::int32_t>(f.fontDefAt(0))
                                         : (k == 7 ? static_cast<std::int32_t>(f.fontDefAt(7)) : 0);
    EXPECT_EQ(input.fonts[k], expected) << "font " << k;
  }
  EXPECT_FALSE(input.landscapePos.has_value());
}

// Offsets are scaled once the magnification and page count have passed and before the bop chain
// is walked; occurrences are resolved after the walk and before the postamble's fonts are read.
// Each row meets two faults, one in the file and one in what the settings ask of it, or checks
// what a step left in the settings.
TEST(ReadInputStructureTest, RunsTheLayoutStepsAtTheirPoints) {
  const char* kOverflow = "! arithmetic overflow in parameter";
  const char* kNotFound = "! Page specified not found";
  // 2^30 sp is accepted on the command line and overflows 32 bits when scaled at mag 1.
  const auto tooFar = [](RunSettings& s) { s.pageSpecs[0].hOffset = std::int32_t{1} << 30; };
  const auto missing = [](RunSettings& s) {
    s.firstPage = 99;
    s.firstOccurrence = 1;
  };
  struct Row {
    const char* name;
    std::function<DviFixture()> make;
    std::function<void(RunSettings&)> ask;
    const char* message;  // null: accepted
    std::function<void(const RunSettings&)> check = nullptr;
  };
  const std::vector<Row> rows = {
      {"mag 0 before scaling", [] { return three({.mag = 0}); }, tooFar, kBadMag},
      {"t = 0 before scaling", [] { return three({.mag = 1, .t = 0}); }, tooFar, kBadCount},
      {"scaling before the walk",
       [] {
         DviFixture f = three({.mag = 1});
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       tooFar,
       kOverflow},
      {"the walk before resolving",
       [] {
         DviFixture f = three();
         return f.poke4(backPointerAt(f, 3), size(f) + 1);
       },
       missing,
       kBadPointer},
      {"resolving before the postamble's fonts",
       [] { return three({.beforeFontDefs = fontDefBytes(2, 300, "f", 0, 1, 1)}); },
       missing,
       kNotFound},
      {"the postamble's fonts, asked for nothing",
       [] { return three({.beforeFontDefs = fontDefBytes(2, 300, "f", 0, 1, 1)}); },
       nullptr,
       kPostambleJunk},
      {"offsets scaled by the file's magnification",
       [] { return three({.mag = 2000}); },
       [](RunSettings& s) {
         s.pageSpecs[0].hOffset = 1001;
         s.pageSpecs[0].vOffset = -3;
       },
       nullptr,
       [](const RunSettings& s) {
         EXPECT_EQ(s.pageSpecs[0].hOffset, 501);
         EXPECT_EQ(s.pageSpecs[0].vOffset, -2);
       }},
      // With t = 2 the directory holds the pages numbered 2 and 3: @3 is the second of them.
      {"occurrences found among the pages the directory holds",
       [] { return three({.t = 2}); },
       [](RunSettings& s) {
         s.lastPage = 3;
         s.lastOccurrence = 1;
       },
       nullptr,
       [](const RunSettings& s) { EXPECT_EQ(s.lastPage, 2); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunSettings settings = initSettings();
    if (r.ask) {
      r.ask(settings);
    }
    DviReader in(r.make().bytes());
    if (r.message == nullptr) {
      ASSERT_NO_THROW(readInputStructure(in, settings));
    } else {
      EXPECT_THAT([&] { readInputStructure(in, settings); },
                  ThrowsMessage<FatalError>(StrEq(r.message)));
    }
    if (r.check) {
      r.check(settings);
    }
  }
}

TEST(ReadPointerTest, AcceptsMinusOneUpToTheFileLength) {
  const struct {
    std::int64_t stored;
    bool accepted;
  } cases[] = {{-1, true}, {0, true}, {100, true}, {101, false}, {-2, false}, {kInt32Min, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    DviFixture f(Bytes(8, 0));
    f.poke4(3, c.stored);
    DviReader in(f.bytes());
    if (c.accepted) {
      EXPECT_EQ(readPointer(in, 3, 100), c.stored);
    } else {
      EXPECT_THAT([&] { readPointer(in, 3, 100); }, ThrowsMessage<FatalError>(StrEq(kBadPointer)));
    }
  }
}

}  // namespace
}  // namespace folvex::test
