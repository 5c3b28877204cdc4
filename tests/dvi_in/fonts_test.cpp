// The postamble's font directory and the landscape special at the head of the first page.

#include "dvi_in/fonts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "support/dvi_builder.hpp"

namespace folvex::test {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Both texts are compared whole with StrEq, so any change in wording or punctuation of the thrown
// message fails the rows that use them. This one is expected wherever a scan has to read past the
// last byte.
constexpr const char* kEof = "! unexpected eof on DVI file";
// Expected for anything in the postamble's font section other than nop, fnt_def1 and post_post,
// which includes fnt_def2 to fnt_def4, whatever font number they carry.
constexpr const char* kPostambleJunk = "! only nop's and font def's allowed in postamble";

// A row checks either a directory or a failure. With message null, expected is called on the built
// fixture and compared entry by entry; with message set, expected is never called and only fills
// its place.
struct FontCase {
  const char* name;
  std::function<DviFixture()> make;
  // Font number to the position its entry must hold; every other entry stays 0.
  std::function<std::map<int, std::size_t>(const DviFixture&)> expected;
  const char* message = nullptr;
};

// Returns the builder unfinished, so that each case can pick its own finish options. The names
// differ in length and so do the definitions: 16 fixed bytes plus the name give 20 bytes for
// "cmr5" and 22 for "cmr255", and a scan with a fixed step would lose its place.
DviBuilder withFonts(std::initializer_list<int> numbers) {
  DviBuilder b;
  b.preamble();
  for (const int n : numbers) {
    b.defineFont(n, "cmr" + std::to_string(n), 0x01020304);
  }
  b.bop({1}).eop();
  return b;
}

// Used where every entry must stay 0, and as the unused column of rows that expect a throw.
std::map<int, std::size_t> none(const DviFixture&) {
  return {};
}

TEST(BuildFontDirectoryTest, IndexesThePostambleDefinitions) {
  const std::vector<FontCase> cases = {
      {"nops before, between and after the definitions",
       [] {
         return withFonts({0, 5, 255})
             .finish(
                 {.beforeFontDefs = nops(1), .betweenFontDefs = nops(2), .afterFontDefs = nops(3)});
       },
       [](const DviFixture& f) {
         // 0 and 255 are the ends of the range that the one-byte font number of fnt_def1 can hold.
         return std::map<int, std::size_t>{
             {0, f.fontDefAt(0)}, {5, f.fontDefAt(5)}, {255, f.fontDefAt(255)}};
       }},
      {"only nops", [] { return withFonts({}).finish({.beforeFontDefs = nops(4)}); }, none},
      {"nothing between t and post_post", [] { return withFonts({}).finish(); }, none},
      {"font 0",
       [] { return withFonts({0}).finish(); },
       [](const DviFixture& f) {
         return std::map<int, std::size_t>{{0, f.fontDefAt(0)}};
       }},
      // The next definition is found only if the area bytes count in the length.
      {"a definition with an area and the longest names",
       [] {
         DviBuilder b;
         // This definition takes 16 + 255 + 255 = 526 bytes. Both length bytes are 255, which read
         // as signed would be -1 each and put the scan on a wrong byte.
         b.preamble()
             .defineFont(1, std::string(255, 'n'), 0, kTenPoints, kTenPoints, std::string(255, 'a'))
             .defineFont(2, "cmr10", 0, kTenPoints, kTenPoints, "fonts/")
             .defineFont(3, "cmr5");
         b.bop({1}).eop();
         return b.finish();
       },
       [](const DviFixture& f) {
         return std::map<int, std::size_t>{
             {1, f.fontDefAt(1)}, {2, f.fontDefAt(2)}, {3, f.fontDefAt(3)}};
       }},
      {"a font defined twice",
       [] {
         // The extra definition goes in as raw bytes ahead of the builder's own, so font 5 occurs
         // twice and the later position must overwrite the earlier one.
         return withFonts({5}).finish(
             {.beforeFontDefs = fontDefBytes(1, 5, "first", 0, kTenPoints, kTenPoints)});
       },
       [](const DviFixture& f) {
         // The fixed part of post is 29 bytes: the opcode, six four-byte values and two two-byte
         // ones. The check makes sure that fontDefAt names the second definition; otherwise the
         // row could not tell which of the two won.
         EXPECT_NE(f.fontDefAt(5), f.postAt() + 29);  // the first definition stands there
         return std::map<int, std::size_t>{{5, f.fontDefAt(5)}};
       }},
      {"the first post_post at a command boundary ends the scan",
       [] {
         // The definition of font 9 lies behind this opcode. Since entries not listed must be 0, a
         // scan that went on would show up as a nonzero entry 9.
         Bytes after = {op::post_post};
         const Bytes late = fontDefBytes(1, 9, "late", 0, kTenPoints, kTenPoints);
         after.insert(after.end(), late.begin(), late.end());
         return withFonts({0}).finish({.afterFontDefs = after});
       },
       [](const DviFixture& f) {
         return std::map<int, std::size_t>{{0, f.fontDefAt(0)}};
       }},
      // The design size's low byte is l + 1, so that a scan taking fnt_def2 for fnt_def1 would
      // step exactly over it and accept the postamble.
      {"fnt_def2",
       [] { return withFonts({0}).finish({.afterFontDefs = fontDefBytes(2, 300, "f", 0, 1, 2)}); },
       none,
       kPostambleJunk},
      {"fnt_def2 of a font below 256",
       [] { return withFonts({0}).finish({.beforeFontDefs = fontDefBytes(2, 5, "f", 0, 1, 2)}); },
       none,
       kPostambleJunk},
      {"fnt_def3",
       [] { return withFonts({}).finish({.beforeFontDefs = fontDefBytes(3, 7, "f", 0, 1, 1)}); },
       none,
       kPostambleJunk},
      {"fnt_def4",
       [] { return withFonts({}).finish({.beforeFontDefs = fontDefBytes(4, 7, "f", 0, 1, 1)}); },
       none,
       kPostambleJunk},
      {"set_char_0 after a definition",
       [] { return withFonts({0}).finish({.afterFontDefs = {0}}); },
       none,
       kPostambleJunk},
      {"a bop",
       [] { return withFonts({}).finish({.beforeFontDefs = {op::bop}}); },
       none,
       kPostambleJunk},
      {"no post_post", [] { return withFonts({0}).finish({.omitTrailer = true}); }, none, kEof},
      {"a definition cut short",
       [] {
         // In a fnt_def1 the area and name lengths are bytes 14 and 15. Keeping only 10 bytes
         // removes them, so the file ends before the definition's length can be worked out.
         DviFixture f = withFonts({0}).finish();
         return f.truncate(f.fontDefAt(0) + 10);
       },
       none,
       kEof},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DviFixture f = c.make();
    DviReader in(f.bytes());
    const auto post = static_cast<std::int32_t>(f.postAt());
    if (c.message != nullptr) {
      // The call sits in a lambda because ThrowsMessage has to invoke it itself to catch the
      // exception.
      EXPECT_THAT([&] { buildFontDirectory(in, post); },
                  ThrowsMessage<FatalError>(StrEq(c.message)));
      continue;
    }
    const FontDirectory fonts = buildFontDirectory(in, post);
    const std::map<int, std::size_t> expected = c.expected(f);
    // Walks the whole directory, not just the expected fonts, so a stray entry fails as well as a
    // missing one.
    for (std::size_t k = 0; k < fonts.size(); ++k) {
      const auto found = expected.find(static_cast<int>(k));
      // 0 can stand for an undefined font because the preamble occupies the start of the file, so
      // no definition is ever at position 0.
      const std::int32_t want =
          found == expected.end() ? 0 : static_cast<std::int32_t>(found->second);
      EXPECT_EQ(fonts[k], want) << "font " << k;
    }
  }
}

// An empty fromBop means that no special may be found. Offsets count from the bop opcode, and a
// bop is 45 bytes long (opcode, ten four-byte counts, four-byte back pointer), so 45 is the page's
// first command.
struct LandscapeCase {
  const char* name;
  std::function<void(DviBuilder&)> head;  // the first page's commands
  std::optional<std::int32_t> fromBop;    // where the special is found, counted from the bop
  int page = 1;                           // ... of this page
  FinishOptions options = {};
};

// Two pages, the second headed by a landscape special that never counts.
DviFixture twoPages(const LandscapeCase& c) {
  DviBuilder b;
  b.preamble().bop({1});
  // Runs right after the bop, so the first byte it writes is at bop + 45. If it writes nothing,
  // the eop stands there and must end the search before the second page's special.
  c.head(b);
  b.eop().bop({2}).special("landscape").eop();
  return b.finish(c.options);
}

TEST(DetectLandscapeTest, FindsOnlyAnXxx1LandscapeAtTheHeadOfTheFirstPage) {
  const std::vector<LandscapeCase> cases = {
      {"first command", [](DviBuilder& b) { b.special("landscape"); }, 45},
      {"longer text", [](DviBuilder& b) { b.special("landscape=90"); }, 45},
      {"behind push and right3",
       [](DviBuilder& b) { b.push().right(3, -100).special("landscape"); },
       50},
      // nop 1, two set_chars 2, set_rule 9, put_rule 9, set4 5, w0 1, fnt2 3, down1 2: 32 bytes.
      {"behind one of each kind of fixed-length command",
       [](DviBuilder& b) {
         b.nop().setChars("ab").setRule(1, 2).putRule(3, 4).setChar(4, 300).w(0);
         // fnt2 is stepped over here, while fnt1 and fnt_num_0 end the search in the rows below.
         b.fntCmd(2, 300).down(1, 5).special("landscape");
       },
       45 + 32},
      {"behind fnt_num_0", [](DviBuilder& b) { b.fnt(0).special("landscape"); }, std::nullopt},
      {"behind fnt1", [](DviBuilder& b) { b.fntCmd(1, 0).special("landscape"); }, std::nullopt},
      {"behind another special",
       [](DviBuilder& b) { b.special("color push Black").special("landscape"); },
       std::nullopt},
      {"behind a font definition",
       [](DviBuilder& b) {
         b.fontDef(1, 0, "cmr10", 0, kTenPoints, kTenPoints).special("landscape");
       },
       std::nullopt},
      {"xxx2", [](DviBuilder& b) { b.special("landscape", 2); }, std::nullopt},
      {"xxx4", [](DviBuilder& b) { b.special("landscape", 4); }, std::nullopt},
      // Length 108 is 00 6C: from the second length byte on, the bytes read "landscape".
      {"xxx2 whose bytes from the opcode + 2 spell landscape",
       [](DviBuilder& b) { b.special("andscape" + std::string(100, ' '), 2); },
       std::nullopt},
      {"capital L", [](DviBuilder& b) { b.special("Landscape"); }, std::nullopt},
      {"last letter differs", [](DviBuilder& b) { b.special("landscapx"); }, std::nullopt},
      {"empty first page", [](DviBuilder&) {}, std::nullopt},
      // The six text bytes and the three set_chars behind them read "landscape".
      {"a short text completed by the next commands",
       [](DviBuilder& b) { b.special("landsc").setChars("ape"); },
       45},
      {"a short text not completed by the next commands",
       [](DviBuilder& b) { b.special("landsc").setChars("apx"); },
       std::nullopt},
      {"the length byte not consulted", [](DviBuilder& b) { b.special("landscape", 1, 0); }, 45},
      // pTeX's dir is a command of two bytes where the trailer says 3, and none elsewhere.
      {"behind dir, in a file that uses it",
       [](DviBuilder& b) { b.dir(1).push().dir(0).special("landscape"); },
       45 + 5},
      {"behind dir whose direction byte is an xxx1's opcode",
       [](DviBuilder& b) { b.dir(op::xxx1).special("landscape"); },
       45 + 2},
      {"behind dir, where the trailer says 2",
       [](DviBuilder& b) { b.dir(1).special("landscape"); },
       std::nullopt,
       1,
       {.id = 2}},
      // With t = 1 the second page is the only one, so its special heads the first page.
      {"the first page of a one-page directory", [](DviBuilder&) {}, 45, 2, {.t = 1}},
  };
  for (const LandscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DviFixture f = twoPages(c);
    DviReader in(f.bytes());
    RunSettings settings = initSettings();
    // Goes through the whole structure reading, because the trailer's id and the page count t
    // decide some of the rows.
    const InputStructure input = readInputStructure(in, settings);
    if (c.fromBop) {
      EXPECT_EQ(input.landscapePos, static_cast<std::int32_t>(f.bopAt(c.page)) + *c.fromBop);
    } else {
      EXPECT_EQ(input.landscapePos, std::nullopt);
    }
  }
}

// A page that is the last thing in the file: the scan reads only what it must.
TEST(DetectLandscapeTest, ReadsNoFurtherThanTheNineBytesItCompares) {
  const struct {
    const char* name;
    // Nothing is written after these commands, not even an eop, so their last byte is the last of
    // the file.
    std::function<void(DviBuilder&)> head;
    bool found;
    const char* message;
  } cases[] = {
      {"the nine bytes end the file", [](DviBuilder& b) { b.special("landscape"); }, true, nullptr},
      {"a special cut short", [](DviBuilder& b) { b.special("landscap"); }, false, kEof},
      {"the page runs to the end", [](DviBuilder& b) { b.push().right(2, 1); }, false, kEof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DviBuilder b;
    b.preamble().bop({1});
    c.head(b);
    // The finished fixture serves only to look up the bop; the reader below gets the builder's own
    // bytes, which have no postamble.
    const std::int32_t bop = static_cast<std::int32_t>(b.finish().bopAt(1));
    DviReader in(b.bytes());
    if (c.message != nullptr) {
      // Calls detectLandscape directly, since without a postamble the structure could not be read.
      // "landscap" fails on the ninth byte; push and right2 take 1 + 3 bytes, so the next opcode
      // would be at bop + 49, past the end.
      EXPECT_THAT([&] { detectLandscape(in, bop, commandLength); },
                  ThrowsMessage<FatalError>(StrEq(c.message)));
    } else {
      EXPECT_EQ(detectLandscape(in, bop, commandLength),
                c.found ? std::optional(bop + 45) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace folvex::test
