#pragma once

// Reading DVI bytes in the harness: big-endian fields and the trailer, found the way the program
// finds it but with none of its code. Offsets and opcodes come from dvi_in/dvi_format.hpp, which
// its own test holds to the published format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

// Where the trailer says the postamble is: the last 2, 223, 223 at 10 or beyond, and the pointer
// in the four bytes before it.
struct Trailer {
  std::size_t pointerAt = 0;
  std::size_t postAt = 0;
};
std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file);

}  // namespace folvex::fuzz
