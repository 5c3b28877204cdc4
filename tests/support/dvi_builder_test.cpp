/*
 * Builds small DVI files through DviBuilder and compares the finished bytes and recorded offsets
 * with values worked out from the format. Most tests follow one path: issue commands on a builder,
 * call finish() to get a DviFixture, then read fields at an offset from a bop, post or post_post.
 * Since finish() works on a copy, one builder can yield several variants, and differences between
 * them show what an option changed. A font must be registered before emitFontDef() or a fonts
 * selection names it. The last tests write fixtures to temporary files and let outside DVI readers
 * judge them, so these depend on programs found on PATH.
 */
#include "support/dvi_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/run_binary.hpp"

namespace folvex::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Offsets in this test are worked out by hand from the command lengths, not taken from the
// builder, so a bookkeeping slip in the builder shows up as a mismatch.
TEST(DviBuilderTest, TinyFileHasEveryFieldWhereTheFormatPutsIt) {
  // The two pages differ on purpose: the first nests two pushes and has a negative count, while
  // the second is just bop and eop. That gives the stack depth, the back-pointer and the page
  // count three different sources to be checked against.
  DviBuilder b;
  b.preamble(kDefaultNum, kDefaultDen, 1000, "abc");
  b.defineFont(7, "cmr10", kCmr10Checksum, kTenPoints, kTenPoints);
  b.bop({1, -2}).push().push().pop().pop().eop();
  b.bop({2}).eop();
  const DviFixture f = b.finish();

  // The preamble takes 15 bytes before its comment: opcode, identifier, three four-byte numbers
  // and the comment length. With "abc" the first bop is at 18.
  constexpr std::size_t kFirstBop = 15 + 3;
  // A bop is 45 bytes: the opcode, ten four-byte counts and a four-byte back-pointer. Page one
  // adds five one-byte commands, so the second bop is at 18 + 45 + 5 = 68, and post follows at 68
  // + 46 = 114.
  constexpr std::size_t kSecondBop = kFirstBop + 45 + 5;
  constexpr std::size_t kPost = kSecondBop + 45 + 1;
  // The fixed part of post is 29 bytes: opcode, six four-byte fields (p, num, den, mag, l, u) and
  // the two-byte s and t. Font definitions start right behind it, here at 143.
  constexpr std::size_t kFontDef = kPost + 29;
  // A fnt_def1 has 16 bytes before the name: opcode, one-byte number, checksum, size, design size
  // and two length bytes. The five letters of "cmr10" then put post_post at 143 + 21 = 164.
  constexpr std::size_t kPostPost = kFontDef + 16 + 5;
  // post_post, q and the identifier take 6 bytes and end at 170. The mandatory four fill bytes
  // reach 174, and two more bring the length to 176, which divides by 4.
  constexpr std::size_t kSize = kPostPost + 6 + 6;  // six 223s reach a multiple of 4
  // This has to hold before the checks below, because they index the bytes directly with the
  // computed offsets.
  ASSERT_EQ(f.size(), kSize);
  EXPECT_EQ(f.bopAt(1), kFirstBop);
  EXPECT_EQ(f.bopAt(2), kSecondBop);
  EXPECT_EQ(f.postAt(), kPost);
  EXPECT_EQ(f.fontDefAt(7), kFontDef);
  EXPECT_EQ(f.postPostAt(), kPostPost);

  EXPECT_THAT(
      slice(f.bytes(), 0, 15),
      ElementsAre(
          247, 2, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, 3));
  EXPECT_THAT(slice(f.bytes(), 15, 3), ElementsAreArray(bytesOf("abc")));

  EXPECT_EQ(f.bytes()[kFirstBop], 139);
  EXPECT_THAT(slice(f.bytes(), kFirstBop + 1, 8), ElementsAre(0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE));
  // Two of the ten counts were given, so the other eight, 32 bytes, must be zero.
  EXPECT_THAT(slice(f.bytes(), kFirstBop + 9, 32), Each(0));
  // The first page has no predecessor, which the format writes as -1, hence four 0xFF bytes.
  EXPECT_THAT(slice(f.bytes(), kFirstBop + 41, 4), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_THAT(slice(f.bytes(), kFirstBop + 45, 5), ElementsAre(141, 141, 142, 142, 140));
  EXPECT_EQ(f.bytes()[kSecondBop], 139);
  EXPECT_THAT(slice(f.bytes(), kSecondBop + 1, 4), ElementsAre(0, 0, 0, 2));
  // The offsets in this small file stay below 256, so each fits the last byte of its four-byte
  // field and can be listed directly as an element.
  EXPECT_THAT(slice(f.bytes(), kSecondBop + 41, 4), ElementsAre(0, 0, 0, kFirstBop));
  EXPECT_EQ(f.bytes()[kSecondBop + 45], 140);

  EXPECT_EQ(f.bytes()[kPost], 248);
  EXPECT_THAT(slice(f.bytes(), kPost + 1, 4), ElementsAre(0, 0, 0, kSecondBop));
  EXPECT_EQ(slice(f.bytes(), kPost + 5, 12),
            slice(f.bytes(), 2, 12));  // num, den, mag repeat the preamble
  EXPECT_EQ(f.signedAt(kPost + 17, 4), kDefaultMaxV);
  EXPECT_EQ(f.signedAt(kPost + 21, 4), kDefaultMaxH);
  EXPECT_THAT(slice(f.bytes(), kPost + 25, 4),
              ElementsAre(0, 2, 0, 2));  // s: two pushes deep, t: 2

  // Both sizes are ten points, 655360 sp or 0x000A0000. The last two bytes are the lengths of area
  // and name, and the zero shows that an empty area still has its length byte.
  EXPECT_THAT(
      slice(f.bytes(), kFontDef, 16),
      ElementsAre(
          243, 7, 0x4B, 0xF1, 0x60, 0x79, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0, 5));
  EXPECT_THAT(slice(f.bytes(), kFontDef + 16, 5), ElementsAreArray(bytesOf("cmr10")));

  EXPECT_EQ(f.bytes()[kPostPost], 249);
  EXPECT_THAT(slice(f.bytes(), kPostPost + 1, 5), ElementsAre(0, 0, 0, kPost, 2));
  EXPECT_THAT(slice(f.bytes(), kPostPost + 6, 6), Each(223));
}

// One row of the encoding table: the calls made on an empty builder and the exact bytes they must
// leave, with no preamble or bookkeeping around them.
struct EncodingCase {
  const char* name;
  std::function<void(DviBuilder&)> emit;
  Bytes expected;
};

TEST(DviBuilderTest, EachCommandEncodesAsTheFormatDefinesIt) {
  // The rows cover the variants where the encoding changes shape: different operand widths,
  // negative operands in two's complement, zero-width spacing, and font numbers on both sides of
  // the fnt_num limit. For example, fnt(63) is the single byte 171 + 63 = 234, while fnt(64) needs
  // the two bytes 235, 64.
  const std::vector<EncodingCase> cases = {
      {"set_char", [](DviBuilder& b) { b.setChars("A\x7F"); }, {65, 127}},
      {"set1", [](DviBuilder& b) { b.setChar(1, 200); }, {128, 200}},
      {"set2", [](DviBuilder& b) { b.setChar(2, 0x1234); }, {129, 0x12, 0x34}},
      {"set3", [](DviBuilder& b) { b.setChar(3, 0x123456); }, {130, 0x12, 0x34, 0x56}},
      {"set4", [](DviBuilder& b) { b.setChar(4, -1); }, {131, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"put1", [](DviBuilder& b) { b.put(1, 65); }, {133, 65}},
      {"put4", [](DviBuilder& b) { b.put(4, 0x01020304); }, {136, 1, 2, 3, 4}},
      {"set_rule",
       [](DviBuilder& b) { b.setRule(0x10, -2); },
       {132, 0, 0, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"put_rule",
       [](DviBuilder& b) { b.putRule(1, 0x7FFFFFFF); },
       {137, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"nops", [](DviBuilder& b) { b.nop().nop(2); }, {138, 138, 138}},
      {"push pop", [](DviBuilder& b) { b.push().pop(); }, {141, 142}},
      {"eop", [](DviBuilder& b) { b.eop(); }, {140}},
      {"right1", [](DviBuilder& b) { b.right(1, -128); }, {143, 0x80}},
      {"right2", [](DviBuilder& b) { b.right(2, 300); }, {144, 0x01, 0x2C}},
      {"right3", [](DviBuilder& b) { b.right(3, -2); }, {145, 0xFF, 0xFF, 0xFE}},
      {"right4", [](DviBuilder& b) { b.right(4, 65536); }, {146, 0, 1, 0, 0}},
      {"w0", [](DviBuilder& b) { b.w(0); }, {147}},
      {"w1", [](DviBuilder& b) { b.w(1, 5); }, {148, 5}},
      {"w4", [](DviBuilder& b) { b.w(4, -1); }, {151, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"x0", [](DviBuilder& b) { b.x(0); }, {152}},
      {"x2", [](DviBuilder& b) { b.x(2, 0x0102); }, {154, 1, 2}},
      {"down1", [](DviBuilder& b) { b.down(1, 5); }, {157, 5}},
      {"down4", [](DviBuilder& b) { b.down(4, -65536); }, {160, 0xFF, 0xFF, 0, 0}},
      {"y0", [](DviBuilder& b) { b.y(0); }, {161}},
      {"y3", [](DviBuilder& b) { b.y(3, 1); }, {164, 0, 0, 1}},
      {"z0", [](DviBuilder& b) { b.z(0); }, {166}},
      {"z1", [](DviBuilder& b) { b.z(1, -1); }, {167, 0xFF}},
      {"z4", [](DviBuilder& b) { b.z(4, 7); }, {170, 0, 0, 0, 7}},
      {"fnt_num_0", [](DviBuilder& b) { b.fnt(0); }, {171}},
      {"fnt_num_63", [](DviBuilder& b) { b.fnt(63); }, {234}},
      {"fnt beyond fnt_num", [](DviBuilder& b) { b.fnt(64); }, {235, 64}},
      {"fnt needing two bytes", [](DviBuilder& b) { b.fnt(300); }, {236, 0x01, 0x2C}},
      {"negative fnt", [](DviBuilder& b) { b.fnt(-1); }, {238, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"explicit fnt1", [](DviBuilder& b) { b.fntCmd(1, 3); }, {235, 3}},
      {"explicit fnt4", [](DviBuilder& b) { b.fntCmd(4, 3); }, {238, 0, 0, 0, 3}},
      {"xxx1", [](DviBuilder& b) { b.special("ab"); }, {239, 2, 'a', 'b'}},
      {"xxx2", [](DviBuilder& b) { b.special("ab", 2); }, {240, 0, 2, 'a', 'b'}},
      {"xxx4 empty", [](DviBuilder& b) { b.special("", 4); }, {242, 0, 0, 0, 0}},
      {"xxx1 declaring more than it has",
       [](DviBuilder& b) { b.special("ab", 1, 9); },
       {239, 9, 'a', 'b'}},
      {"fnt_def1",
       [](DviBuilder& b) { b.fontDef(1, 5, "xy", 0x01020304, 0x10, 0x20, "ar"); },
       {243, 5, 1, 2, 3, 4, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 2, 2, 'a', 'r', 'x', 'y'}},
      {"fnt_def3",
       [](DviBuilder& b) { b.fontDef(3, 0x010203, "f", 0, 1, 1); },
       {245, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 'f'}},
      {"registered font emitted in a page",
       [](DviBuilder& b) { b.defineFont(256, "f", 9, 1, 2).emitFontDef(256); },
       {244, 1, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 'f'}},
      {"dir", [](DviBuilder& b) { b.dir(1).dir(0).dir(3); }, {255, 1, 255, 0, 255, 3}},
      {"byte", [](DviBuilder& b) { b.byte(250).byte(-1); }, {250, 255}},
      {"raw",
       [](DviBuilder& b) {
         // This chains the initializer-list overload with the span overload, so both ways of
         // passing raw bytes are covered.
         b.raw({1, 2}).raw(Bytes{3});
       },
       {1, 2, 3}},
  };
  for (const EncodingCase& c : cases) {
    DviBuilder b;
    c.emit(b);
    EXPECT_EQ(b.bytes(), c.expected) << c.name;
    // Leaving out the postamble must add nothing at all, so a bare command sequence without a
    // preamble or pages comes back unchanged from finish().
    EXPECT_EQ(b.finish({.omitPostamble = true}).bytes(), c.expected) << c.name;
  }
}

TEST(DviBuilderTest, RejectsParametersItCannotEncode) {
  // Numeric limits are probed just past the edge. A one-byte field takes -128 to 255, because
  // signed and unsigned readings are both accepted, so 256 and -129 are the nearest values that
  // must throw.
  const std::vector<std::pair<const char*, std::function<void(DviBuilder&)>>> cases = {
      {"one-byte move too far right", [](DviBuilder& b) { b.right(1, 256); }},
      {"one-byte move too far left", [](DviBuilder& b) { b.right(1, -129); }},
      {"width 0 for right", [](DviBuilder& b) { b.right(0, 1); }},
      {"width 5 for down", [](DviBuilder& b) { b.down(5, 1); }},
      {"width 5 for w", [](DviBuilder& b) { b.w(5, 1); }},
      {"negative width for z", [](DviBuilder& b) { b.z(-1, 1); }},
      {"four bytes overflow", [](DviBuilder& b) { b.setChar(4, std::int64_t{1} << 32); }},
      {"set_char above 127", [](DviBuilder& b) { b.setChars("\x80"); }},
      {"eleven counts",
       [](DviBuilder& b) {
         // A bop has room for exactly ten counts. Shorter lists are filled with zeros, but an
         // eleventh has nowhere to go and must be refused rather than dropped.
         b.bop({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
       }},
      {"long comment", [](DviBuilder& b) { b.preamble(1, 1, 1, std::string(256, 'c')); }},
      {"long font name", [](DviBuilder& b) { b.fontDef(1, 0, std::string(256, 'n'), 0, 1, 1); }},
      {"font number too big for fnt_def1", [](DviBuilder& b) { b.fontDef(1, 256, "f", 0, 1, 1); }},
      {"unregistered font", [](DviBuilder& b) { b.emitFontDef(3); }},
      {"font registered twice", [](DviBuilder& b) { b.defineFont(3, "a").defineFont(3, "b"); }},
      {"byte out of range", [](DviBuilder& b) { b.byte(256); }},
      {"mark set twice", [](DviBuilder& b) { b.mark("m").mark("m"); }},
  };
  for (const auto& [name, emit] : cases) {
    // A fresh builder for each row keeps fonts, marks and bytes from one case out of the next.
    DviBuilder b;
    EXPECT_THROW(emit(b), std::invalid_argument) << name;
  }
  // An unknown font in the postamble selection cannot be detected while commands are being added,
  // so here the exception has to come from finish() itself.
  DviBuilder b;
  b.defineFont(1, "a");
  EXPECT_THROW(b.finish({.fonts = std::vector<std::int64_t>{2}}), std::invalid_argument);
}

TEST(DviBuilderTest, BigEndianRoundTripsThroughTheReaders) {
  // One encoded value with both of its readings. The bytes do not record a sign, so -1 and 255
  // share the encoding 0xFF and the choice of reader decides which number comes back.
  struct Case {
    std::int64_t value;
    int width;
    Bytes encoded;
    std::uint32_t asUnsigned;
    std::int32_t asSigned;
  };
  // Three-byte values matter most here, since no built-in type has that width and the sign must be
  // extended by hand: 0xFFFFFE reads as 16777214 unsigned but as -2 signed.
  const std::vector<Case> cases = {
      {0, 1, {0}, 0, 0},
      {-1, 1, {0xFF}, 0xFF, -1},
      {255, 1, {0xFF}, 0xFF, -1},
      {-128, 1, {0x80}, 0x80, -128},
      {0x1234, 2, {0x12, 0x34}, 0x1234, 0x1234},
      {-2, 2, {0xFF, 0xFE}, 0xFFFE, -2},
      {-2, 3, {0xFF, 0xFF, 0xFE}, 0xFFFFFE, -2},
      {0x7FFFFF, 3, {0x7F, 0xFF, 0xFF}, 0x7FFFFF, 0x7FFFFF},
      {INT32_MIN, 4, {0x80, 0, 0, 0}, 0x80000000u, INT32_MIN},
      {0xFFFFFFFFll, 4, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, -1},
      {0x01020304, 4, {1, 2, 3, 4}, 0x01020304, 0x01020304},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.value) + "/" + std::to_string(c.width);
    EXPECT_EQ(bigEndian(c.value, c.width), c.encoded) << label;
    EXPECT_EQ(readUnsigned(c.encoded, 0, c.width), c.asUnsigned) << label;
    EXPECT_EQ(readSigned(c.encoded, 0, c.width), c.asSigned) << label;
  }
  // These are the nearest values outside the accepted range of a width, followed by the widths 0
  // and 5 just outside 1 to 4. The width is checked even when the value, zero, would fit anywhere.
  const std::vector<std::pair<std::int64_t, int>> unencodable = {{256, 1},
                                                                 {-129, 1},
                                                                 {65536, 2},
                                                                 {-32769, 2},
                                                                 {1 << 24, 3},
                                                                 {std::int64_t{1} << 32, 4},
                                                                 {INT32_MIN - std::int64_t{1}, 4},
                                                                 {0, 0},
                                                                 {0, 5}};
  for (const auto& [value, width] : unencodable) {
    EXPECT_THROW(bigEndian(value, width), std::invalid_argument) << value << "/" << width;
  }
  const Bytes three = {1, 2, 3};
  // Reading four bytes from position 1 would need five bytes in total. The next read starts
  // exactly at the end, where not even one byte is left.
  EXPECT_THROW(readUnsigned(three, 1, 4), std::out_of_range);
  EXPECT_THROW(readSigned(three, 3, 1), std::out_of_range);
}

TEST(DviBuilderTest, PostambleCountsPagesAndDeepestNesting) {
  // Expected postamble values for one sequence of pages. lastBop is signed because a file without
  // pages stores -1 there.
  struct Case {
    const char* name;
    std::function<void(DviBuilder&)> pages;
    std::int32_t lastBop;
    std::uint32_t depth;
    std::uint32_t count;
  };
  // Each bop is 45 bytes and the preamble with comment "fixture" 22.
  const std::vector<Case> cases = {
      {"no pages", [](DviBuilder&) {}, -1, 0, 0},
      {"flat page", [](DviBuilder& b) { b.bop().setChars("a").eop(); }, 22, 0, 1},
      {"sibling groups do not add up",
       [](DviBuilder& b) { b.bop().push().pop().push().pop().push().pop().eop(); },
       22,
       1,
       1},
      {"deepest page wins",
       [](DviBuilder& b) {
         // Page one is 45 + 3 = 48 bytes long and page two 45 + 9 = 54, so the last bop is at 22 +
         // 48 + 54 = 124. The deepest page sits in the middle, so neither the first nor the last
         // page's depth can pass for the maximum.
         b.bop().push().pop().eop();
         b.bop().push().push().push().pop().push().pop().pop().pop().eop();
         b.bop().push().push().pop().pop().eop();
       },
       22 + 48 + 54,
       3,
       3},
      {"unbalanced pops do not hide later depth",
       [](DviBuilder& b) { b.bop().pop().pop().push().push().pop().pop().eop(); },
       22,
       2,
       1},
      {"depth restarts at each bop",
       [](DviBuilder& b) {
         // The unfinished page is 47 bytes long. If its open push were carried over, the second
         // page would reach depth 3 instead of the expected 2.
         b.bop().push().eop();  // damaged: left open
         b.bop().push().push().pop().pop().eop();
       },
       22 + 47,
       2,
       2},
  };
  for (const Case& c : cases) {
    DviBuilder b;
    b.preamble();
    c.pages(b);
    const DviFixture f = b.finish();
    const std::size_t post = f.postAt();
    // finish() puts post directly after the built commands, so the builder's size before finishing
    // is also the offset of post.
    EXPECT_EQ(post, b.size()) << c.name;
    // Within post, p starts at offset 1, s at 25 and t at 27. The last two are two bytes wide,
    // unlike the fields before them.
    EXPECT_EQ(f.signedAt(post + 1, 4), c.lastBop) << c.name;
    EXPECT_EQ(f.unsignedAt(post + 25, 2), c.depth) << c.name;
    EXPECT_EQ(f.unsignedAt(post + 27, 2), c.count) << c.name;
    EXPECT_EQ(f.pageCount(), static_cast<int>(c.count)) << c.name;
  }
}

TEST(DviBuilderTest, BopBackPointersChainAndCanBeOverridden) {
  DviBuilder b;
  b.preamble().bop({1}).eop().bop({2}).eop().bop({3}, 7).eop().bop({4}).eop();
  const DviFixture f = b.finish();
  // The back-pointer follows the opcode and the forty bytes of counts, so it is found 41 bytes
  // after a bop.
  EXPECT_EQ(f.signedAt(f.bopAt(1) + 41, 4), -1);
  EXPECT_EQ(f.unsignedAt(f.bopAt(2) + 41, 4), f.bopAt(1));
  EXPECT_EQ(f.unsignedAt(f.bopAt(3) + 41, 4), 7u);
  // An override damages one link only; the next page still points at the real previous bop.
  EXPECT_EQ(f.unsignedAt(f.bopAt(4) + 41, 4), f.bopAt(3));
  // Each page here is a 45-byte bop and an eop, so overriding a pointer must not change the
  // distance between pages.
  EXPECT_EQ(f.bopAt(4) - f.bopAt(3), 46u);
  // Pages are numbered from 1. Zero and one past the last page are the two nearest invalid
  // numbers, and both must throw.
  EXPECT_THROW(static_cast<void>(f.bopAt(0)), std::out_of_range);
  EXPECT_THROW(static_cast<void>(f.bopAt(5)), std::out_of_range);
}

// Every override must change its own field and nothing else.
TEST(DviBuilderTest, FinishOptionsOverrideExactlyTheirField) {
  // Locates one overridable field. The offset counts from post, or from post_post when
  // fromPostPost is set, and expected is compared as an unsigned number, so -5 appears as
  // 0xFFFFFFFB.
  struct Case {
    const char* name;
    FinishOptions options;
    bool fromPostPost;
    std::size_t offset;
    int width;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"p", {.p = 12345}, false, 1, 4, 12345},
      {"negative p", {.p = -5}, false, 1, 4, 0xFFFFFFFB},
      {"num", {.num = 1}, false, 5, 4, 1},
      {"den", {.den = 0x7FFFFFFF}, false, 9, 4, 0x7FFFFFFF},
      {"mag", {.mag = 0}, false, 13, 4, 0},
      {"l", {.l = 0}, false, 17, 4, 0},
      {"u", {.u = 1}, false, 21, 4, 1},
      {"s", {.s = 65535}, false, 25, 2, 65535},
      {"t", {.t = 0}, false, 27, 2, 0},
      {"q", {.q = 0}, true, 1, 4, 0},
      {"id", {.id = 3}, true, 5, 1, 3},
  };
  // With two pages the default p is the second bop, and both finished files share the same pages,
  // so a byte that differs can come from nothing but the option.
  const DviBuilder b = simplePagesBuilder(2);
  const DviFixture baseline = b.finish();
  for (const Case& c : cases) {
    const DviFixture f = b.finish(c.options);
    // The byte-by-byte comparison below indexes both files with the same position, so it needs
    // equal lengths. It also means an override may replace a field but never move what follows.
    ASSERT_EQ(f.size(), baseline.size()) << c.name;
    const std::size_t field = (c.fromPostPost ? f.postPostAt() : f.postAt()) + c.offset;
    EXPECT_EQ(f.unsignedAt(field, c.width), c.expected) << c.name;
    for (std::size_t i = 0; i < f.size(); ++i) {
      // Skips the bytes of the overridden field, which were checked above. For s, at offset 25 and
      // two bytes wide, positions post + 25 and post + 26 are left out.
      if (i < field || i >= field + static_cast<std::size_t>(c.width)) {
        EXPECT_EQ(f.bytes()[i], baseline.bytes()[i]) << c.name << " changed byte " << i;
      }
    }
  }
}

TEST(DviBuilderTest, PostambleFontDefinitionsFollowRegistrationOrSelection) {
  // Font 300 is registered first although the page never uses it. This separates registration
  // order from both numeric order and order of use, and the number also forces the wider fnt_def2.
  DviBuilder b;
  b.preamble().defineFont(300, "cmbx12", 1, 2, 3).defineFont(1, "cmr10", kCmr10Checksum);
  b.bop().emitFontDef(1).fnt(1).setChars("x").eop();
  const std::size_t post = b.size();
  // fnt_def2 spends one more byte on the font number than fnt_def1, so its fixed part is 17 bytes
  // instead of 16. The two definitions are 23 and 21 bytes long.
  constexpr std::size_t kLongDef = 17 + 6;   // fnt_def2 with "cmbx12"
  constexpr std::size_t kShortDef = 16 + 5;  // fnt_def1 with "cmr10"

  const DviFixture registered = b.finish();
  EXPECT_EQ(registered.fontDefAt(300), post + 29);
  EXPECT_EQ(registered.bytes()[post + 29], 244);
  EXPECT_EQ(registered.fontDefAt(1), post + 29 + kLongDef);
  EXPECT_EQ(registered.bytes()[post + 29 + kLongDef], 243);
  EXPECT_EQ(registered.postPostAt(), post + 29 + kLongDef + kShortDef);
  // The omitted size arguments of defineFont() default to ten points, so the definition in the
  // file must match one built with those sizes spelled out.
  EXPECT_EQ(slice(registered.bytes(), post + 29 + kLongDef, kShortDef),
            fontDefBytes(1, 1, "cmr10", kCmr10Checksum, kTenPoints, kTenPoints));

  // The selection list sets the order as well as the choice, so the shorter definition of font 1
  // now comes first and font 300 moves to post + 50.
  const DviFixture reordered = b.finish({.fonts = std::vector<std::int64_t>{1, 300}});
  EXPECT_EQ(reordered.fontDefAt(1), post + 29);
  EXPECT_EQ(reordered.fontDefAt(300), post + 29 + kShortDef);

  // An empty list is different from no list: it asks for no definitions, while leaving the option
  // unset defines every registered font. With none, post_post follows the 29 fixed bytes directly.
  const DviFixture none = b.finish({.fonts = std::vector<std::int64_t>{}});
  EXPECT_EQ(none.postPostAt(), post + 29);
  EXPECT_THROW(static_cast<void>(none.fontDefAt(1)), std::out_of_range);

  // Extra bytes go into all three gaps and shift what follows. Two nops move font 300 to post +
  // 31, one between the definitions puts font 1 at post + 55, and three after it put post_post at
  // post + 79.
  const DviFixture padded =
      b.finish({.beforeFontDefs = nops(2), .betweenFontDefs = {op::nop}, .afterFontDefs = nops(3)});
  EXPECT_THAT(slice(padded.bytes(), post + 29, 2), Each(op::nop));
  EXPECT_EQ(padded.fontDefAt(300), post + 31);
  EXPECT_EQ(padded.bytes()[post + 31 + kLongDef], op::nop);
  EXPECT_EQ(padded.fontDefAt(1), post + 31 + kLongDef + 1);
  EXPECT_THAT(slice(padded.bytes(), post + 32 + kLongDef + kShortDef, 3), Each(op::nop));
  EXPECT_EQ(padded.postPostAt(), post + 35 + kLongDef + kShortDef);
}

TEST(DviBuilderTest, TrailerCanBeShortenedPaddedOrLeftOut) {
  const DviBuilder b = simplePagesBuilder(1);
  const DviFixture whole = b.finish();
  const std::size_t postPost = whole.postPostAt();

  // An explicit count is taken literally, even when it is below the format's minimum of four or
  // leaves the length unaligned. The 6 is post_post, the four-byte q and the identifier.
  const DviFixture noPadding = b.finish({.padding = 0});
  EXPECT_EQ(noPadding.size(), postPost + 6);

  const DviFixture ninePadding = b.finish({.padding = 9});
  EXPECT_EQ(ninePadding.size(), postPost + 6 + 9);
  EXPECT_THAT(slice(ninePadding.bytes(), postPost + 6, 9), Each(kTrailerFill));

  // Trailing bytes come after the padding and do not take part in its calculation, so the front of
  // the file must equal the normal one byte for byte.
  const DviFixture trailing = b.finish({.trailing = {1, 2, 3}});
  EXPECT_EQ(slice(trailing.bytes(), 0, whole.size()), whole.bytes());
  EXPECT_THAT(slice(trailing.bytes(), whole.size(), 3), ElementsAre(1, 2, 3));

  // The nop from afterFontDefs lands where post_post would have been, so the file ends one byte
  // past that offset. The position of post is still recorded, while that of post_post is not.
  const DviFixture noTrailer = b.finish({.afterFontDefs = {op::nop}, .omitTrailer = true});
  EXPECT_EQ(noTrailer.size(), postPost + 1);
  EXPECT_EQ(noTrailer.bytes().back(), op::nop);
  EXPECT_EQ(noTrailer.postAt(), whole.postAt());
  EXPECT_THROW(static_cast<void>(noTrailer.postPostAt()), std::out_of_range);

  // Trailing bytes are written even when the postamble is left out, which makes it possible to end
  // a file with arbitrary data right after the pages.
  const DviFixture noPostamble = b.finish({.trailing = {op::nop}, .omitPostamble = true});
  EXPECT_EQ(noPostamble.bytes(), concat({b.bytes(), {op::nop}}));
  EXPECT_THROW(static_cast<void>(noPostamble.postAt()), std::out_of_range);
  EXPECT_THROW(static_cast<void>(noPostamble.postPostAt()), std::out_of_range);
}

// pTeX writes 3 after post_post in a file that uses dir, and 2 otherwise; the preamble says 2.
TEST(DviBuilderTest, DirGivesTheTrailerPtexsIdentifierUnlessToldOtherwise) {
  DviBuilder b = simplePagesBuilder(1);
  // This must be finished before dir() is called, because the builder remembers its use and later
  // calls to finish() then default to identifier 3.
  const DviFixture without = b.finish();
  b.bop({2}).dir(1).setChars("v").eop();
  const DviFixture with = b.finish();
  // An explicit identifier wins over the one derived from dir(), which produces a file whose
  // trailer contradicts its contents.
  const DviFixture toldTwo = b.finish({.id = kDviId});
  EXPECT_EQ(without.bytes()[without.postPostAt() + 5], 2);
  EXPECT_EQ(with.bytes()[with.postPostAt() + 5], 3);
  EXPECT_EQ(toldTwo.bytes()[toldTwo.postPostAt() + 5], 2);
  EXPECT_EQ(with.bytes()[1], 2);
  EXPECT_THAT(slice(with.bytes(), with.bopAt(2) + 45, 4), ElementsAre(255, 1, 'v', op::eop));
}

TEST(DviBuilderTest, DefaultPaddingIsFourToSevenAndAlignsTheLength) {
  // Comment lengths 0..7 move the trailer through every residue mod 4, twice.
  for (std::size_t length = 0; length < 8; ++length) {
    // With an empty comment the file is 15 + 45 + 1 + 29 + 6 = 96 bytes before padding, so four
    // fill bytes reach 100. One comment byte more gives 97, where four reach 101 and three further
    // ones are needed to get to 104, seven in total.
    DviBuilder b;
    b.preamble(kDefaultNum, kDefaultDen, kDefaultMag, std::string(length, 'c')).bop().eop();
    const DviFixture f = b.finish();
    const std::size_t padding = f.size() - (f.postPostAt() + 6);
    EXPECT_EQ(f.size() % 4, 0u) << length;
    EXPECT_GE(padding, 4u) << length;
    EXPECT_LE(padding, 7u) << length;
    EXPECT_THAT(slice(f.bytes(), f.postPostAt() + 6, padding), Each(kTrailerFill)) << length;
  }
}

TEST(DviBuilderTest, FinishLeavesTheBuilderReusable) {
  DviBuilder b = simplePagesBuilder(1);
  const Bytes before = b.bytes();
  // The magnification is overridden for this one file. The later finish() must fall back to the
  // builder's own value, which shows that options do not stick.
  const DviFixture first = b.finish({.mag = 2000});
  EXPECT_EQ(b.bytes(), before);
  // Adding a page after finishing must extend the original commands rather than follow a
  // postamble, and the new bop must become the target of p.
  b.bop({2}).eop();
  const DviFixture second = b.finish();
  EXPECT_EQ(second.pageCount(), 2);
  EXPECT_EQ(second.unsignedAt(second.postAt() + 1, 4), second.bopAt(2));
  EXPECT_EQ(second.unsignedAt(second.postAt() + 13, 4), kDefaultMag);
  EXPECT_EQ(first.unsignedAt(first.postAt() + 13, 4), 2000u);
}

TEST(DviBuilderTest, MarksRecordPositionsWhereTheyWereDropped) {
  DviBuilder b;
  // A mark records the position of the next command, since it stores the current size without
  // writing anything. The first mark thus equals the bop itself, and the second lies after the
  // 45-byte bop and a one-byte push.
  b.preamble().mark("first bop").bop().push().mark("inside").special("hi").eop();
  const DviFixture f = b.finish();
  EXPECT_EQ(f.at("first bop"), f.bopAt(1));
  EXPECT_EQ(f.at("inside"), f.bopAt(1) + 46);
  EXPECT_EQ(f.bytes()[f.at("inside")], op::xxx1);
  EXPECT_THROW(static_cast<void>(f.at("nowhere")), std::out_of_range);
}

TEST(DviFixtureTest, DamageHelpersEditBytesAndKeepRecordedOffsets) {
  // The original stays untouched as the reference for every case. Expected bytes are cut from it
  // and joined with the changed part, so they do not rely on the damage helpers.
  const DviFixture original = simplePages(2);
  const Bytes& o = original.bytes();
  // The four-byte back-pointer of page two, a field in the middle of the file, so bytes on both
  // sides must survive the overwrite.
  const std::size_t link = original.bopAt(2) + 41;
  struct Case {
    const char* name;
    std::function<void(DviFixture&)> damage;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"poke1", [](DviFixture& f) { f.poke1(0, 0); }, concat({{0}, Bytes(o.begin() + 1, o.end())})},
      {"poke2",
       [](DviFixture& f) { f.poke2(1, 0x1234); },
       concat({{o[0], 0x12, 0x34}, Bytes(o.begin() + 3, o.end())})},
      {"poke4 negative",
       [link](DviFixture& f) { f.poke4(link, -7); },
       concat({Bytes(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(link)),
               {0xFF, 0xFF, 0xFF, 0xF9},
               Bytes(o.begin() + static_cast<std::ptrdiff_t>(link + 4), o.end())})},
      {"poke wider than a byte",
       [](DviFixture& f) { f.poke(2, 0x0A0B0C, 3); },
       concat({{o[0], o[1], 0x0A, 0x0B, 0x0C}, Bytes(o.begin() + 5, o.end())})},
      {"truncate", [](DviFixture& f) { f.truncate(10); }, Bytes(o.begin(), o.begin() + 10)},
      {"erase",
       [](DviFixture& f) { f.erase(3, 2); },
       concat({Bytes(o.begin(), o.begin() + 3), Bytes(o.begin() + 5, o.end())})},
      {"append",
       [](DviFixture& f) {
         f.append({7, 8});
       },
       concat({o, {7, 8}})},
      {"insert",
       [](DviFixture& f) { f.insert(1, Bytes{9}); },
       concat({{o[0], 9}, Bytes(o.begin() + 1, o.end())})},
  };
  for (const Case& c : cases) {
    DviFixture f = original;
    c.damage(f);
    EXPECT_EQ(f.bytes(), c.expected) << c.name;
    // Recorded offsets must stay as built even if the edit moved or removed the bytes they
    // describe. After truncate(10), for instance, the offset of page two lies beyond the end of
    // the data but is still reported.
    EXPECT_EQ(f.bopAt(2), original.bopAt(2)) << c.name;
    EXPECT_EQ(f.postAt(), original.postAt()) << c.name;
  }

  // These edits reach just past the end. A four-byte write at size - 3 has room for three bytes,
  // and erasing two bytes from size - 1 has room for one.
  const std::size_t size = original.size();
  const std::vector<std::pair<const char*, std::function<void(DviFixture&)>>> outside = {
      {"poke4 past the end", [size](DviFixture& f) { f.poke4(size - 3, 0); }},
      {"poke1 at the end", [size](DviFixture& f) { f.poke1(size, 0); }},
      {"truncate longer", [size](DviFixture& f) { f.truncate(size + 1); }},
      {"erase past the end", [size](DviFixture& f) { f.erase(size - 1, 2); }},
      {"insert past the end", [size](DviFixture& f) { f.insert(size + 1, Bytes{1}); }},
  };
  for (const auto& [name, damage] : outside) {
    DviFixture f = original;
    EXPECT_THROW(damage(f), std::out_of_range) << name;
    // A refused edit must leave the bytes exactly as they were, so the range has to be checked
    // before anything is written.
    EXPECT_EQ(f.bytes(), o) << name;
  }
  // The position is valid here but the value does not fit one byte, and that is reported with a
  // different exception type than a bad position.
  DviFixture f = original;
  EXPECT_THROW(f.poke1(0, 256), std::invalid_argument);
}

TEST(DviFixtureTest, SimplePagesAreSmallWellFormedPages) {
  // Zero pages is the case where p has no bop to point at and the font appears in the postamble
  // alone. One page has no earlier page to link to, and five exercise the chain of back-pointers.
  for (int pages : {0, 1, 5}) {
    const DviFixture f = simplePages(pages);
    ASSERT_EQ(f.pageCount(), pages);
    EXPECT_EQ(f.unsignedAt(f.postAt() + 27, 2), static_cast<std::uint32_t>(pages));
    EXPECT_EQ(f.fontDefAt(0), f.postAt() + 29);
    for (int k = 1; k <= pages; ++k) {
      const std::size_t bop = f.bopAt(k);
      EXPECT_EQ(f.bytes()[bop], op::bop);
      EXPECT_EQ(f.signedAt(bop + 1, 4), k);
      const std::int64_t previous = k == 1 ? -1 : static_cast<std::int64_t>(f.bopAt(k - 1));
      EXPECT_EQ(f.signedAt(bop + 41, 4), previous);
      // A page ends where the next bop begins, or at post for the last page. The byte before that
      // must be eop, which also shows that nothing is written between pages.
      const std::size_t end = k < pages ? f.bopAt(k + 1) : f.postAt();
      EXPECT_EQ(f.bytes()[end - 1], op::eop);
    }
    // The definition of cmr10 takes 16 + 5 = 21 bytes and starts directly behind the 45-byte bop.
    // It must match the postamble's copy exactly, as the format requires of repeated definitions.
    if (pages > 0) {
      // The font is defined on the first page, before it is selected.
      EXPECT_EQ(slice(f.bytes(), f.bopAt(1) + 45, 21), slice(f.bytes(), f.fontDefAt(0), 21));
    }
  }
  EXPECT_THROW(simplePages(-1), std::invalid_argument);
}

TEST(TempFileTest, HoldsContentsUntilDestroyed) {
  const Bytes contents = {247, 2, 0, 223};
  // Declared outside the block as a copy, so the path can still be tested after the objects owning
  // the file are gone.
  std::filesystem::path path;
  {
    TempFile file(contents);
    path = file.path();
    EXPECT_TRUE(
        std::filesystem::equivalent(path.parent_path(), std::filesystem::temp_directory_path()));
    EXPECT_EQ(path.extension(), ".dvi");
    EXPECT_EQ(file.read(), contents);
    EXPECT_EQ(readFile(path), contents);

    // A second file with identical contents must get its own name, otherwise the two objects would
    // delete each other's file.
    TempFile other(contents);
    EXPECT_NE(other.path(), path);

    // Moving hands over the duty to delete. The source ends up with an empty path, so a single
    // object is left to remove the file when the block ends.
    TempFile moved = std::move(file);
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(file.path().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // All the owners have been destroyed at the closing brace, so the file must be gone.
  EXPECT_FALSE(std::filesystem::exists(path));

  TempFile empty(Bytes{}, ".out");
  EXPECT_EQ(empty.path().extension(), ".out");
  EXPECT_TRUE(empty.read().empty());
  const DviFixture f = simplePages(1);
  // The target already exists as an empty file, so this also checks that writeTo() replaces what
  // is there.
  f.writeTo(empty.path());
  EXPECT_EQ(empty.read(), f.bytes());
  // The temporary file object lives until the end of this statement, long enough for read() to
  // copy the bytes out before the file is removed.
  EXPECT_EQ(f.tempFile().read(), f.bytes());
}

// Builds a valid three-page file covering the command groups of the standard format, as input for
// an independent reader. Moves stay small enough to remain on the page, and pushes are balanced,
// because the test expects no complaint at all.
DviFixture everyCommandKind() {
  DviBuilder b;
  b.preamble(kDefaultNum, kDefaultDen, 1000, "every command kind");
  b.defineFont(0, "cmr10", kCmr10Checksum, kTenPoints, kTenPoints);
  // The same TFM at twice its design size under a second number. Since 300 exceeds one byte, it
  // exercises fnt_def2 and fnt2, while font 0 uses the one-byte forms.
  b.defineFont(300, "cmr10", kCmr10Checksum, 2 * kTenPoints, kTenPoints);
  b.nop();
  // The page's own push is open while the two later ones are added, so nesting reaches 3, which is
  // the stack depth expected of this file. Each zero-width spacing command follows one that sets
  // its register, so it repeats a known distance: w(2, 1000) and w(0) move by 2000 together.
  b.bop({1, 0, -3})
      .emitFontDef(0)
      .push()
      .down(4, 4000000)
      .right(4, 3000000)
      .fnt(0)
      .setChars("Hi")
      .setChar(1, 'A')
      .setChar(2, 'B')
      .setChar(3, 'C')
      .setChar(4, 'D')
      .put(1, 'E')
      .put(4, 'F')
      .setRule(65536, 2 * 65536)
      .putRule(10, 10)
      .special("header=abc")
      .special("wide length field", 4)
      .w(2, 1000)
      .w(0)
      .x(3, -500)
      .x(0)
      .y(1, 10)
      .y(0)
      .z(4, 20)
      .z(0)
      .push()
      .push()
      .right(1, -5)
      .down(2, 300)
      .pop()
      .pop()
      .pop()
      .nop()
      .eop();
  b.emitFontDef(300);  // between pages, where the format also allows definitions
  // The current font is undefined after a bop, so every page selects one before setting
  // characters. Font 300 can be selected here because its definition comes earlier in the file.
  b.bop({2}).push().down(3, 3000000).fnt(300).setChars("Big").pop().fntCmd(1, 0).eop();
  b.bop({3}).fntCmd(4, 0).setChars("x").eop();
  return b.finish();
}

// dvitype is an independent DVI reader: if it accepts the fixtures, they are well-formed.
class DviBuilderDvitypeTest : public ::testing::Test {
 protected:
  // Runs before each test of this class. Both a failure and a skip raised here keep the test body
  // from running, so the tests can rely on a usable program path.
  void SetUp() override {
    dvitype_ = findOnPath("dvitype");
    if (dvitype_.empty()) {
      if (inCi()) {
        FAIL() << "dvitype is not on PATH; CI must provide it (Debian texlive-binaries)";
      }
      GTEST_SKIP() << "dvitype is not on PATH; install texlive-binaries to run this check";
    }
  }

  // dvitype reports fatal errors on standard error and the rest on standard output; the tests
  // look at both together.
  ProcessResult dvitype(const DviFixture& fixture) const {
    // The file must outlive the run, since the program opens it by path. It is deleted when this
    // function returns, after the output has been collected.
    const TempFile file = fixture.tempFile();
    ProcessResult result = runProgram(dvitype_, {"-output-level=4", file.path().string()});
    result.output += result.errors;
    return result;
  }

 private:
  std::string dvitype_;
};

TEST_F(DviBuilderDvitypeTest, DvitypeAcceptsBuiltFiles) {
  // maxStackDepth is given by hand rather than read from the fixture, so a wrong depth in the
  // postamble cannot confirm itself.
  struct Case {
    const char* name;
    DviFixture fixture;
    int maxStackDepth;
  };
  const std::vector<Case> cases = {
      // No zero-page case: dvitype itself cannot read a file without pages.
      {"simple pages", simplePages(4), 1},
      {"every command kind", everyCommandKind(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = dvitype(c.fixture);
    // Checked ahead of the other expectations, because a missing font file says nothing about the
    // fixture, yet its message would trip the search for complaints below.
    if (result.output.find("TFM file can't be opened") != std::string::npos) {
      if (inCi()) {
        FAIL() << "dvitype cannot find cmr10.tfm; CI must provide it (Debian texlive-base)";
      }
      GTEST_SKIP() << "dvitype cannot find cmr10.tfm; install texlive-base to run this check";
    }
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("Bad DVI file"))) << result.output;
    // dvitype ends every complaint, fatal or not, with '!', and prefixes warnings.
    EXPECT_THAT(result.output, Not(HasSubstr("!"))) << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("warning"))) << result.output;
    // The reader finds post by following the trailer backwards from the end of the file, so
    // agreement here confirms both q and the recorded offset.
    EXPECT_THAT(result.output,
                HasSubstr("Postamble starts at byte " + std::to_string(c.fixture.postAt()) + "."))
        << result.output;
    EXPECT_THAT(result.output,
                HasSubstr("maxstackdepth=" + std::to_string(c.maxStackDepth) +
                          ", totalpages=" + std::to_string(c.fixture.pageCount())))
        << result.output;
    // Each recorded bop offset must be one at which the reader itself sees a page begin.
    for (int k = 1; k <= c.fixture.pageCount(); ++k) {
      EXPECT_THAT(result.output,
                  HasSubstr(std::to_string(c.fixture.bopAt(k)) + ": beginning of page "))
          << "page " << k;
    }
  }
}

// Guards the check above: dvitype must actually reject what the builder can damage.
TEST_F(DviBuilderDvitypeTest, DvitypeRejectsDamagedFiles) {
  const DviBuilder pages = simplePagesBuilder(2);
  struct Case {
    const char* name;
    DviFixture fixture;
  };
  // Each file has one wrong aspect: q points at the preamble, the trailer is absent, the depth
  // claims 0 although the pages nest one deep, or three pages are claimed where there are two.
  std::vector<Case> cases = {
      {"wrong post pointer", pages.finish({.q = 0})},
      {"no trailer", pages.finish({.omitTrailer = true})},
      {"understated stack depth", pages.finish({.s = 0})},
      {"wrong page count", pages.finish({.t = 3})},
  };
  DviFixture brokenLink = pages.finish();
  // Byte 0 holds the preamble opcode, not a bop, so the chain of pages breaks at the second page.
  // bop() could set this pointer too, but poking works on a finished file.
  brokenLink.poke4(brokenLink.bopAt(2) + 41, 0);
  cases.push_back({"broken back-pointer", brokenLink});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = dvitype(c.fixture);
    // Damage may show as an exit status, an error message or a mere warning, depending on how
    // serious it is, so any of the three counts as noticed.
    const bool complained = result.status != 0 || result.output.find('!') != std::string::npos ||
                            result.output.find("warning") != std::string::npos;
    EXPECT_TRUE(complained) << result.output;
  }
}

// pdvitype, pTeX's dvitype, reads dir where the trailer says 3 and refuses it where it says 2.
TEST(DviBuilderPdvitypeTest, PdvitypeReadsDirWhereTheTrailerAllowsIt) {
  const std::string pdvitype = findOnPath("pdvitype");
  if (pdvitype.empty()) {
    if (inCi()) {
      FAIL() << "pdvitype is not on PATH; CI must provide it (Debian texlive-lang-japanese)";
    }
    GTEST_SKIP() << "pdvitype is not on PATH; install texlive-lang-japanese to run this check";
  }
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", kCmr10Checksum, kTenPoints, kTenPoints);
  // The three directions are spread over different situations: right after a bop, inside a push
  // group, and just before an eop.
  b.bop({1}).dir(1).emitFontDef(0).fnt(0).setChars("a").push().dir(0).setChars("b").pop().eop();
  b.bop({2}).fnt(0).setChars("c").dir(3).eop();
  // At its full output level pdvitype reads the postamble first, which tells it whether dir may
  // come; at level 2 it lists every command alone.
  const auto run = [&pdvitype](const DviFixture& f, const char* level) {
    const TempFile file = f.tempFile();
    ProcessResult result = runProgram(pdvitype, {level, file.path().string()});
    return result.output + result.errors;
  };
  const std::string read = run(b.finish(), "-output-level=2");
  EXPECT_THAT(run(b.finish(), "-output-level=4"), Not(HasSubstr("!")));
  EXPECT_THAT(read, Not(HasSubstr("!"))) << read;
  EXPECT_THAT(read, HasSubstr("totalpages=2")) << read;
  const DviFixture f = b.finish();
  // The hand-counted places of dir. On page one, dir takes 2 bytes, the font definition 21, and
  // fnt, the character and push one each, so the second dir is at 45 + 26 = 71. On page two, fnt
  // and one character precede it, giving 45 + 2 = 47.
  for (const std::size_t at : {f.bopAt(1) + 45, f.bopAt(1) + 71, f.bopAt(2) + 47}) {
    EXPECT_THAT(read, HasSubstr(std::to_string(at) + ": dir ")) << read;
  }
  // Identical pages with the ordinary identifier forced into the trailer must be refused, which
  // shows that the default of 3 is what made the earlier runs pass.
  EXPECT_THAT(run(b.finish({.id = kDviId}), "-output-level=4"),
              HasSubstr("dir command within normal dvi file"));
}

}  // namespace
}  // namespace folvex::test
