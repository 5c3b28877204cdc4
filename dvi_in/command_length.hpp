#pragma once

#include <array>
#include <cstdint>

namespace folvex {

// DVI opcodes by their standard names.
namespace op {
inline constexpr int set_char_0 = 0;
inline constexpr int set1 = 128;
inline constexpr int set_rule = 132;
inline constexpr int put1 = 133;
inline constexpr int put_rule = 137;
inline constexpr int nop = 138;
inline constexpr int bop = 139;
inline constexpr int eop = 140;
inline constexpr int push = 141;
inline constexpr int pop = 142;
inline constexpr int right1 = 143;
inline constexpr int right4 = 146;
inline constexpr int w0 = 147;
inline constexpr int x0 = 152;
inline constexpr int down1 = 157;
inline constexpr int down4 = 160;
inline constexpr int y0 = 161;
inline constexpr int z0 = 166;
inline constexpr int fnt_num_0 = 171;
inline constexpr int fnt_num_63 = 234;
inline constexpr int fnt1 = 235;
inline constexpr int fnt2 = 236;
inline constexpr int fnt4 = 238;
inline constexpr int xxx1 = 239;
inline constexpr int xxx4 = 242;
inline constexpr int fnt_def1 = 243;
inline constexpr int fnt_def4 = 246;
inline constexpr int pre = 247;
inline constexpr int post = 248;
inline constexpr int post_post = 249;
inline constexpr int id_byte = 2;
inline constexpr int trailer_fill = 223;
}  // namespace op

// Total length, opcode included, of every command whose length the DVI format fixes; 0 for the
// commands that need their own handling (bop, eop, fnt_num, fnt1, xxx, fnt_def, pre, post, ...).
inline constexpr std::array<std::int16_t, 256> commandLength = [] {
  std::array<std::int16_t, 256> table{};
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
  widths(op::w0 + 1);
  table[op::x0] = 1;
  widths(op::x0 + 1);
  widths(op::down1);
  table[op::y0] = 1;
  widths(op::y0 + 1);
  table[op::z0] = 1;
  widths(op::z0 + 1);
  // fnt2 to fnt4 are plain commands here: font numbers above 255 have no definition we track.
  table[op::fnt2] = 3;
  table[op::fnt2 + 1] = 4;
  table[op::fnt4] = 5;
  return table;
}();

}  // namespace folvex
