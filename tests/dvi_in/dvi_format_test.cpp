// The format's numbers, which the program, the fixture builder and the fuzz harness all take from
// one header: here they are held to the published DVI format, written out independently, and the
// named offsets to files that the builder laid out with its own arithmetic.

#include "dvi_in/dvi_format.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/dvi_builder.hpp"

namespace folvex::test {
namespace {

TEST(DviFormat, OpcodesAreTheFormatsNumbers) {
  struct Row {
    std::string_view name;
    int value;
    int standard;
  };
  // Listing the first and last opcode of a family pins the ones between: right1 at 143 and right4
  // at 146 leave 144 and 145 for widths 2 and 3.
  const Row rows[] = {
      {"set_char_0", op::set_char_0, 0},
      {"set1", op::set1, 128},
      {"set_rule", op::set_rule, 132},
      {"put1", op::put1, 133},
      {"put_rule", op::put_rule, 137},
      {"nop", op::nop, 138},
      {"bop", op::bop, 139},
      {"eop", op::eop, 140},
      {"push", op::push, 141},
      {"pop", op::pop, 142},
      {"right1", op::right1, 143},
      {"right4", op::right4, 146},
      {"w0", op::w0, 147},
      {"w1", op::w1, 148},
      {"x0", op::x0, 152},
      {"x1", op::x1, 153},
      {"down1", op::down1, 157},
      {"down4", op::down4, 160},
      {"y0", op::y0, 161},
      {"y1", op::y1, 162},
      {"z0", op::z0, 166},
      {"z1", op::z1, 167},
      {"fnt_num_0", op::fnt_num_0, 171},
      {"fnt_num_63", op::fnt_num_63, 234},
      {"fnt1", op::fnt1, 235},
      {"fnt2", op::fnt2, 236},
      {"fnt3", op::fnt3, 237},
      {"fnt4", op::fnt4, 238},
      {"xxx1", op::xxx1, 239},
      {"xxx4", op::xxx4, 242},
      {"fnt_def1", op::fnt_def1, 243},
      {"fnt_def4", op::fnt_def4, 246},
      {"pre", op::pre, 247},
      {"post", op::post, 248},
      {"post_post", op::post_post, 249},
      {"dir", op::dir, 255},
      {"id", kDviId, 2},
      {"id of a file with dir", kDirDviId, 3},
      {"trailer fill", kTrailerFill, 223},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names every wrong
  // constant.
  for (const Row& row : rows) {
    EXPECT_EQ(row.value, row.standard) << row.name;
  }
}

// A file whose trailer says 3 has one command more than TeX's: dir, of two bytes.
TEST(DviFormat, TheLengthsWithDirDifferFromTeXsInDirAlone) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int c = 0; c < 256; ++c) {
    const auto k = static_cast<std::size_t>(c);
    EXPECT_EQ(commandLengthWithDir[k], c == 255 ? 2 : commandLength[k]) << c;
  }
  // A length of 0 stops a walk that steps by this table, so in a file without dir the byte 255 is
  // not stepped over.
  EXPECT_EQ(commandLength[255], 0);
  // Addresses are compared, not contents: the function has to hand out the table itself, and a
  // copy with equal entries would fail.
  EXPECT_EQ(&commandLengthsFor(3), &commandLengthWithDir);
  // Besides the ordinary 2, these are the neighbours of 3 and both ends of the byte range; an id
  // that is not 3 falls back to TeX's table.
  for (const int id : {0, 1, 2, 4, 255}) {
    EXPECT_EQ(&commandLengthsFor(static_cast<std::uint8_t>(id)), &commandLength) << id;
  }
}

TEST(DviFormat, NamedOffsetsFindTheFieldsTheBuilderWrote) {
  DviBuilder b;
  b.preamble(kDefaultNum, kDefaultDen, 1200, "twelve chars");
  // One font without an area and one with the two-letter area "ar", so the length sums below are
  // tried with a zero and a nonzero area length.
  b.defineFont(7, "cmr10", kCmr10Checksum).defineFont(9, "cmbx10", 0, kTenPoints, kTenPoints, "ar");
  b.bop({-3}).fnt(7).setChars("A").eop();
  // Two pushes before the first pop make the deepest nesting 2, the stack depth expected in the
  // postamble; a single push and pop would give 1.
  b.bop({5}).push().push().pop().pop().eop();
  const DviFixture f = b.finish();

  EXPECT_EQ(f.unsignedAt(pre_field::commentLength, 1), 12U);
  // This has to be an ASSERT, since the next line indexes the bytes at the comment's offset.
  ASSERT_GT(f.size(), static_cast<std::size_t>(pre_field::comment + 12));
  EXPECT_EQ(f.bytes()[pre_field::comment], 't');

  EXPECT_EQ(f.signedAt(f.bopAt(1) + bop_field::count0, 4), -3);
  EXPECT_EQ(f.signedAt(f.bopAt(2) + bop_field::count0, 4), 5);
  EXPECT_EQ(f.signedAt(f.bopAt(2) + bop_field::previous, 4), static_cast<std::int32_t>(f.bopAt(1)));
  // The byte right behind the bop is the font selection, 171 + 7 = 178, which holds only if
  // kBopLength spans the whole bop.
  EXPECT_EQ(f.bytes()[f.bopAt(1) + kBopLength], op::fnt_num_0 + 7);

  const std::size_t post = f.postAt();
  EXPECT_EQ(f.signedAt(post + post_field::lastBop, 4), static_cast<std::int32_t>(f.bopAt(2)));
  EXPECT_EQ(f.signedAt(post + post_field::num, 4), kTexNum);
  EXPECT_EQ(f.signedAt(post + post_field::den, 4), kTexDen);
  EXPECT_EQ(f.signedAt(post + post_field::mag, 4), 1200);
  EXPECT_EQ(f.unsignedAt(post + post_field::stackDepth, 2), 2U);
  EXPECT_EQ(f.unsignedAt(post + post_field::pageCount, 2), 2U);
  EXPECT_EQ(post + post_field::fontDefs, f.fontDefAt(7));

  // The first definition ends where the second begins; the second, with an area, at post_post.
  const std::size_t first = f.fontDefAt(7);
  const std::size_t second = f.fontDefAt(9);
  // fontDefAreaLength gives the offset of the area's length byte, not a length; the name's length
  // byte follows it. For a one-byte font number these are offsets 14 and 15.
  const int a1 = f.bytes()[first + static_cast<std::size_t>(fontDefAreaLength(1))];
  const int l1 = f.bytes()[first + static_cast<std::size_t>(fontDefAreaLength(1)) + 1];
  // Sixteen fixed bytes, no area and the five letters of "cmr10" make 21.
  EXPECT_EQ(first + static_cast<std::size_t>(fontDefLength(1, a1, l1)), second);
  const int a2 = f.bytes()[second + static_cast<std::size_t>(fontDefAreaLength(1))];
  const int l2 = f.bytes()[second + static_cast<std::size_t>(fontDefAreaLength(1)) + 1];
  EXPECT_EQ(a2, 2);
  // Here it is 16 + 2 + 6 = 24 bytes, for "ar" and "cmbx10".
  EXPECT_EQ(second + static_cast<std::size_t>(fontDefLength(1, a2, l2)), f.postPostAt());

  EXPECT_EQ(f.signedAt(f.postPostAt() + post_post_field::postamble, 4),
            static_cast<std::int32_t>(post));
  EXPECT_EQ(f.bytes()[f.postPostAt() + post_post_field::id], kDviId);
}

TEST(DviFormat, FontDefinitionFieldsMoveWithTheWidthOfTheFontNumber) {
  for (int width = 1; width <= 4; ++width) {
    SCOPED_TRACE(width);
    // Area and name differ in length, 3 against 5, so swapped length bytes would show. The total
    // grows from 24 bytes at width 1 to 27 at width 4.
    const Bytes def = fontDefBytes(width, 5, "cmr10", 0, kTenPoints, kTenPoints, "dir");
    const auto at = static_cast<std::size_t>(fontDefAreaLength(width));
    EXPECT_EQ(def[at], 3);
    EXPECT_EQ(def[at + 1], 5);
    EXPECT_EQ(def.size(), static_cast<std::size_t>(fontDefLength(width, 3, 5)));
  }
}

TEST(DviFormat, LandscapePrefixIsTheNineLettersExactly) {
  // Copies at most nine characters and leaves zeros behind a shorter text, so "landscap" ends in a
  // 0 byte and "landscape and more" is cut to the bare word.
  const auto prefix = [](std::string_view text) {
    SpecialPrefix p{};
    for (std::size_t i = 0; i < p.size() && i < text.size(); ++i) {
      p[i] = static_cast<std::uint8_t>(text[i]);
    }
    return p;
  };
  EXPECT_TRUE(isLandscape(prefix("landscape")));
  EXPECT_TRUE(isLandscape(prefix("landscape and more")));
  EXPECT_FALSE(isLandscape(prefix("Landscape")));
  EXPECT_FALSE(isLandscape(prefix("landscap")));
  // Differs in the ninth letter alone, so a comparison that stopped after eight would wrongly
  // accept it.
  EXPECT_FALSE(isLandscape(prefix("landscapE")));
}

}  // namespace
}  // namespace folvex::test
