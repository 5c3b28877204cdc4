#pragma once

// The numbers of the DVI format in one place: opcodes by their standard names, the length of every
// command whose length the format fixes, and the offsets of the fields of pre, bop, post,
// post_post and fnt_def, counted from the command's opcode.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace folvex {

namespace op {
inline constexpr std::uint8_t set_char_0 = 0;
inline constexpr std::uint8_t set1 = 128;
inline constexpr std::uint8_t set_rule = 132;
inline constexpr std::uint8_t put1 = 133;
inline constexpr std::uint8_t put_rule = 137;
inline constexpr std::uint8_t nop = 138;
inline constexpr std::uint8_t bop = 139;
inline constexpr std::uint8_t eop = 140;
inline constexpr std::uint8_t push = 141;
inline constexpr std::uint8_t pop = 142;
inline constexpr std::uint8_t right1 = 143;
inline constexpr std::uint8_t right4 = 146;
inline constexpr std::uint8_t w0 = 147;
inline constexpr std::uint8_t w1 = 148;
inline constexpr std::uint8_t x0 = 152;
inline constexpr std::uint8_t x1 = 153;
inline constexpr std::uint8_t down1 = 157;
inline constexpr std::uint8_t down4 = 160;
inline constexpr std::uint8_t y0 = 161;
inline constexpr std::uint8_t y1 = 162;
inline constexpr std::uint8_t z0 = 166;
inline constexpr std::uint8_t z1 = 167;
inline constexpr std::uint8_t fnt_num_0 = 171;
inline constexpr std::uint8_t fnt_num_63 = 234;
inline constexpr std::uint8_t fnt1 = 235;
inline constexpr std::uint8_t fnt2 = 236;
inline constexpr std::uint8_t fnt3 = 237;
inline constexpr std::uint8_t fnt4 = 238;
inline constexpr std::uint8_t xxx1 = 239;
inline constexpr std::uint8_t xxx4 = 242;
inline constexpr std::uint8_t fnt_def1 = 243;
inline constexpr std::uint8_t fnt_def4 = 246;
inline constexpr std::uint8_t pre = 247;
inline constexpr std::uint8_t post = 248;
inline constexpr std::uint8_t post_post = 249;
// pTeX's and upTeX's change of writing direction: dir d[1], 0 horizontal, 1 and 3 vertical. A
// command only in a file whose trailer carries kDirDviId; elsewhere 255 is undefined.
inline constexpr std::uint8_t dir = 255;
}  // namespace op

// Not commands: the format identifier in pre and after post_post, and the trailer's fill byte.
inline constexpr std::uint8_t kDviId = 2;
// The identifier after post_post in a file that uses dir; its preamble keeps kDviId.
inline constexpr std::uint8_t kDirDviId = 3;
inline constexpr std::uint8_t kTrailerFill = 223;

// TeX's units, the only ones accepted: one DVI unit is one sp.
inline constexpr std::int32_t kTexNum = 25400000;
inline constexpr std::int32_t kTexDen = 473628672;

// Total length, opcode included, of every command whose length the format fixes; 0 for the
// commands that need their own handling (bop, eop, fnt_num, fnt1, xxx, fnt_def, pre, post, ...).
using CommandLengths = std::array<std::int16_t, 256>;
inline constexpr CommandLengths commandLength = [] {
  CommandLengths table{};
  const auto widths = [&table](int first) {
    for (int k = 0; k < 4; ++k) {
      table[static_cast<std::size_t>(first + k)] = static_cast<std::int16_t>(k + 2);
    }
  };
  for (int c = 0; c < 128; ++c) {
    table[static_cast<std::size_t>(c)] = 1;
  }
  widths(op::set1);
  table[op::set_rule] = 9;
  widths(op::put1);
  table[op::put_rule] = 9;
  table[op::nop] = 1;
  table[op::push] = 1;
  table[op::pop] = 1;
  widths(op::right1);
  table[op::w0] = 1;
  widths(op::w1);
  table[op::x0] = 1;
  widths(op::x1);
  widths(op::down1);
  table[op::y0] = 1;
  widths(op::y1);
  table[op::z0] = 1;
  widths(op::z1);
  // fnt2 to fnt4 are plain commands here: font numbers above 255 have no definition we track.
  table[op::fnt2] = 3;
  table[op::fnt3] = 4;
  table[op::fnt4] = 5;
  return table;
}();

// The same with dir, two bytes long, for a file whose trailer says it uses dir.
inline constexpr CommandLengths commandLengthWithDir = [] {
  CommandLengths table = commandLength;
  table[op::dir] = 2;
  return table;
}();

// The command lengths of a file with this trailer identifier.
constexpr const CommandLengths& commandLengthsFor(std::uint8_t id) {
  return id == kDirDviId ? commandLengthWithDir : commandLength;
}

// pre i[1] num[4] den[4] mag[4] k[1] comment[k].
namespace pre_field {
inline constexpr int commentLength = 14;
inline constexpr int comment = 15;
}  // namespace pre_field

// bop c0[4] ... c9[4] p[4].
inline constexpr int kBopCounts = 10;
namespace bop_field {
inline constexpr int count0 = 1;
inline constexpr int previous = 41;
}  // namespace bop_field
inline constexpr int kBopLength = 45;

// The signed four-byte big-endian number at bytes, as DVI stores pointers and \count values.
inline std::int32_t signedQuadAt(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                   std::uint32_t{bytes[2]} << 8 | bytes[3]);
}

// post p[4] num[4] den[4] mag[4] l[4] u[4] s[2] t[2], then the font definitions.
namespace post_field {
inline constexpr int lastBop = 1;
inline constexpr int num = 5;
inline constexpr int den = 9;
inline constexpr int mag = 13;
inline constexpr int stackDepth = 25;
inline constexpr int pageCount = 27;
inline constexpr int fontDefs = 29;
}  // namespace post_field

// post_post q[4] i[1], then four or more fill bytes.
namespace post_post_field {
inline constexpr int postamble = 1;
inline constexpr int id = 5;
}  // namespace post_post_field

// fnt_num_0 to fnt_num_63 select the fonts up to this number in one byte.
inline constexpr int kLastNumberedFont = op::fnt_num_63 - op::fnt_num_0;

// xxx1 k[1] x[k]; the wider specials have more length bytes before their text.
namespace xxx1_field {
inline constexpr int length = 1;
inline constexpr int text = 2;
}  // namespace xxx1_field

// fnt_def<width> k[width] c[4] s[4] d[4] a[1] l[1] n[a + l].
constexpr int fontDefAreaLength(int width) {
  return 13 + width;
}
constexpr std::int32_t fontDefLength(int width, int areaLength, int nameLength) {
  return 15 + width + areaLength + nameLength;
}

// The first bytes of a special's text, as far as the landscape test looks.
using SpecialPrefix = std::array<std::uint8_t, 9>;
inline constexpr std::string_view kLandscape = "landscape";

constexpr bool isLandscape(const SpecialPrefix& prefix) {
  return std::equal(
      prefix.begin(), prefix.end(), kLandscape.begin(), kLandscape.end(), [](auto a, char b) {
        return a == static_cast<std::uint8_t>(b);
      });
}

}  // namespace folvex
