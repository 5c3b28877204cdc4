#include "dvi_out/postamble_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/transcribe.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::between;
using test::bigEndian;
using test::Bytes;
using test::concat;
using test::DviBuilder;
using test::DviFixture;
using test::fontDefBytes;
using test::readSigned;
using test::readUnsigned;
using test::Sink;

// A whole output phase by hand: preamble, the given input pages one per output page, and the
// postamble. Returns the output bytes; closed is the result of writePostamble.
Bytes writeOutput(const DviFixture& f, const std::vector<std::int32_t>& pages, int* closed) {
  RunSettings settings = initSettings();
  DviReader in(f.bytes());
  const InputStructure input = readInputStructure(in, settings);
  Sink sink;
  Sink errors;
  DviWriter out(sink.file(), false);
  out.writePreamble(in);
  FontDefinitions fonts(input.fonts, in);
  PageRules rules(input, 0);
  PageRecords records(in,
                      input.pages,
                      rules,
                      test::everyPagePlaced(input.pages.totalPages),
                      test::testFastPaths().walks);
  ColourStates colours(in, records);
  PageCopier copier(in, out, fonts, rules, records, colours, true, errors.file());
  for (const std::int32_t index : pages) {
    out.beginPage();
    copier.transcribePage(index);
    out.endPage();
  }
  *closed = writePostamble(out, in, input.postamble, fonts, rules);
  return sink.contents();
}

// Distinct l and u so that a copy from the wrong place shows.
constexpr std::int64_t kL = 0x01020304;
constexpr std::int64_t kU = 0x0A0B0C0D;

TEST(WritePostamble, NothingSelectedGivesTheSixtyEightByteFile) {
  DviBuilder b;
  b.preamble(test::kDefaultNum, test::kDefaultDen, 1500, "a comment that is not copied")
      .defineFont(3, "cmr10");
  b.bop({1}).fnt(3).setChars("a").eop();
  const DviFixture f = b.finish({.l = kL, .u = kU, .s = 6});
  // -2 is neither the 0 of a good close nor the -1 of a failed one, so a result that was not
  // stored shows.
  int closed = -2;
  const Bytes out = writeOutput(f, {}, &closed);
  EXPECT_EQ(closed, 0);
  const std::string comment = "\rfolvex output";
  // The input's first 14 bytes are pre, the identifier, num, den and mag; \r is 13, the length of
  // the text after it, so the preamble takes 28 bytes. post stands at 28 and points back to -1,
  // there being no page. Its 29 bytes put post_post at 57, and the 63 bytes reached after the
  // identifier need 5 of padding to make 68.
  const Bytes expected = concat({between(f.bytes(), 0, 14),
                                 Bytes(comment.begin(), comment.end()),
                                 {248, 0xFF, 0xFF, 0xFF, 0xFF},
                                 bigEndian(test::kDefaultNum, 4),
                                 bigEndian(test::kDefaultDen, 4),
                                 bigEndian(1500, 4),
                                 bigEndian(kL, 4),
                                 bigEndian(kU, 4),
                                 {0, 7, 0, 0},
                                 {249, 0, 0, 0, 28, 2, 223, 223, 223, 223, 223}});
  ASSERT_EQ(expected.size(), 68u);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[57], 249);
}

TEST(WritePostamble, StackDepthGrowsByOneWhereItFits) {
  struct Case {
    std::int64_t in;
    std::uint32_t out;
  };
  // The depth is a two-byte field, so 65535 stays as it is where adding one would wrap to 0; 255
  // to 256 checks the carry into the high byte.
  const Case cases[] = {{0, 1}, {7, 8}, {255, 256}, {65534, 65535}, {65535, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    DviBuilder b;
    b.preamble().bop({1}).eop();
    int closed = -2;
    const Bytes out = writeOutput(b.finish({.s = c.in}), {0}, &closed);
    EXPECT_EQ(closed, 0);
    // One page of 46 bytes after the preamble: post at 74.
    ASSERT_EQ(out.at(74), 248);
    // The depth follows the opcode, the pointer back, num, den, mag, l and u: 1 + 6 * 4 = 25
    // bytes.
    EXPECT_EQ(readUnsigned(out, 74 + 25, 2), c.out);
  }
}

// Walks the trailer backwards, as a DVI reader does, to the post byte.
std::size_t postOf(const Bytes& out) {
  std::size_t end = out.size();
  while (end > 0 && out[end - 1] == 223) {
    --end;
  }
  // Before the padding stand post_post, a four-byte pointer to post and the identifier, six bytes
  // together, so the pointer begins at end - 5.
  EXPECT_GE(end, 6u);
  EXPECT_EQ(out[end - 1], 2);
  EXPECT_EQ(out[end - 6], 249);
  return static_cast<std::size_t>(readSigned(out, end - 5, 4));
}

TEST(WritePostamble, DefinesTheUsedFontsInIncreasingNumber) {
  DviBuilder b;
  b.preamble()
      .defineFont(70, "cmbx10", 0x8C8C8C8C, 1, 2, "fonts/")
      .defineFont(200, "unused")
      .defineFont(9, "cmti10")
      .defineFont(3, "cmr10", 0x4BF16079);
  b.bop({1}).fnt(70).setChars("a").eop();
  b.bop({2}).fntCmd(1, 200).eop();  // on a page that is not written
  b.bop({3}).fnt(3).fnt(9).fnt(70).eop();
  b.bop({4}).fntCmd(2, 9).eop();  // fnt2 defines nothing
  const DviFixture f = b.finish({.s = 2});
  int closed = -2;
  // Input page 2 is left out, so font 200, selected there alone, must be missing although the
  // input defines it.
  const Bytes out = writeOutput(f, {0, 2, 3}, &closed);
  EXPECT_EQ(closed, 0);

  const std::size_t post = postOf(out);
  ASSERT_LT(post, out.size());
  // The last page holds input page 4: bop, the three bytes of fnt2, eop.
  const std::size_t lastBop = post - 49;
  EXPECT_EQ(out[lastBop], 139);
  // The first count is the page's place in the output, 3, and not the 4 that the input page
  // carries.
  EXPECT_EQ(readSigned(out, lastBop + 1, 4), 3);
  // The 20 bytes from the input are num, den, mag, l and u. The depth goes from 2 to 3, three
  // pages were written, and the fonts come in the order 3, 9, 70 though the input defines 70, 200,
  // 9, 3.
  const Bytes expected =
      concat({{248},
              bigEndian(static_cast<std::int64_t>(lastBop), 4),
              between(f.bytes(), f.postAt() + 5, f.postAt() + 25),
              {0, 3, 0, 3},
              fontDefBytes(1, 3, "cmr10", 0x4BF16079, test::kTenPoints, test::kTenPoints),
              fontDefBytes(1, 9, "cmti10", 0, test::kTenPoints, test::kTenPoints),
              fontDefBytes(1, 70, "cmbx10", 0x8C8C8C8C, 1, 2, "fonts/"),
              {249},
              bigEndian(static_cast<std::int64_t>(post), 4),
              {2}});
  ASSERT_GE(out.size(), post + expected.size());
  EXPECT_EQ(between(out, post, post + expected.size()), expected);
}

// pTeX's 3 says that the pages may hold dir; the preamble, copied as it stands, says 2 in both.
TEST(WritePostamble, TheTrailerCarriesTheInputsIdentifier) {
  struct Case {
    std::uint8_t id;
    std::vector<std::int32_t> pages;
  };
  // The empty page lists show that the identifier does not depend on a page being copied.
  const Case cases[] = {{2, {0, 1}}, {3, {0, 1}}, {3, {}}, {2, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " with " + std::to_string(c.pages.size()) + " pages");
    const DviFixture f = test::simplePagesBuilder(2).finish({.id = c.id});
    int closed = -2;
    const Bytes out = writeOutput(f, c.pages, &closed);
    EXPECT_EQ(closed, 0);
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == 223) {
      --end;
    }
    ASSERT_GE(end, 6u);
    EXPECT_EQ(out[end - 1], c.id);
    EXPECT_EQ(out[end - 6], 249);
    EXPECT_EQ(out[1], 2);
  }
}

// Each added character lengthens the page by one byte, so five lengths in a row meet the four
// remainders and come back to the first. A file of 63 bytes before the padding would be 67 with
// the least four, and so gets five.
TEST(WritePostamble, PadsWithFourToSevenBytesToAMultipleOfFour) {
  std::set<std::size_t> paddings;
  for (std::size_t chars = 0; chars < 5; ++chars) {
    SCOPED_TRACE(chars);
    DviBuilder b;
    b.preamble().defineFont(1, "cmr10");
    b.bop({1}).fnt(1).setChars(std::string(chars, 'a')).eop();
    int closed = -2;
    const Bytes out = writeOutput(b.finish(), {0}, &closed);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(out.size() % 4, 0u);
    std::size_t padding = 0;
    while (padding < out.size() && out[out.size() - 1 - padding] == 223) {
      ++padding;
    }
    EXPECT_GE(padding, 4u);
    EXPECT_LE(padding, 7u);
    paddings.insert(padding);
    EXPECT_EQ(out[postOf(out)], 248);
  }
  // The page lengths reach every remainder, so each amount of padding was seen.
  EXPECT_EQ(paddings, (std::set<std::size_t>{4, 5, 6, 7}));
}

TEST(WritePostamble, ReturnsTheFailureOfTheClose) {
#ifdef _WIN32
  GTEST_SKIP() << "no device there that refuses every write";
#endif
  DviBuilder b;
  b.preamble().bop({1}).eop();
  const DviFixture f = b.finish();
  RunSettings settings = initSettings();
  DviReader in(f.bytes());
  const InputStructure input = readInputStructure(in, settings);
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  DviWriter out(full, true);
  out.writePreamble(in);
  const FontDefinitions fonts(input.fonts, in);
  const PageRules rules(input, 0);
  EXPECT_EQ(writePostamble(out, in, input.postamble, fonts, rules), -1);
}

}  // namespace
}  // namespace folvex
