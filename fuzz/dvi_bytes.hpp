#pragma once

// Reading DVI bytes in the harness: big-endian fields and the trailer, found the way the program
// finds it but with none of its code. Offsets and opcodes come from dvi_in/dvi_format.hpp, which
// its own test holds to the published format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dvi_in/dvi_format.hpp"

namespace folvex::fuzz {

// Whether n bytes from pos lie inside b.
inline bool hasBytes(std::span<const std::uint8_t> b, std::uint64_t pos, std::uint64_t n) {
  return pos <= b.size() && n <= b.size() - pos;
}

// The unsigned big-endian number in the width bytes (1 to 4) at pos, which must exist.
inline std::uint32_t bigEndian(std::span<const std::uint8_t> b, std::size_t pos, int width) {
  std::uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    v = (v << 8) | b[pos + static_cast<std::size_t>(k)];
  }
  return v;
}

inline std::int32_t signedQuad(std::span<const std::uint8_t> b, std::size_t pos) {
  return static_cast<std::int32_t>(bigEndian(b, pos, 4));
}

// Length of every command whose size is fixed, 0 for the others; written out here rather than
// taken from the program's commandLength, so that a wrong entry there shows up.
inline constexpr std::array<std::uint8_t, 256> kFixedLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = op::set_char_0; c < op::set1; ++c) {
    t[static_cast<std::size_t>(c)] = 1;
  }
  for (const int first :
       {op::set1, op::put1, op::right1, op::w1, op::x1, op::down1, op::y1, op::z1}) {
    for (int k = 0; k < 4; ++k) {
      t[static_cast<std::size_t>(first + k)] = static_cast<std::uint8_t>(k + 2);
    }
  }
  t[op::set_rule] = 9;
  t[op::put_rule] = 9;
  for (const int one : {op::nop, op::push, op::pop, op::w0, op::x0, op::y0, op::z0}) {
    t[static_cast<std::size_t>(one)] = 1;
  }
  // fnt2..fnt4: passed through unchanged.
  t[op::fnt2] = 3;
  t[op::fnt3] = 4;
  t[op::fnt4] = 5;
  return t;
}();

// The same in a file whose trailer says 3: there pTeX's dir, opcode 255 and a direction byte,
// is one more command of fixed length.
inline constexpr std::array<std::uint8_t, 256> kFixedLengthWithDir = [] {
  std::array<std::uint8_t, 256> t = kFixedLength;
  t[255] = 2;
  return t;
}();

// Where the trailer says the postamble is: the last 2, 223, 223 or 3, 223, 223 at 10 or beyond,
// and the pointer in the four bytes before it, anything from -1 to the file's length.
struct Trailer {
  std::size_t pointerAt = 0;
  std::int64_t postAt = 0;
  std::uint8_t id = 2;  // 3 in pTeX's files that use dir
};
std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file);

}  // namespace folvex::fuzz
