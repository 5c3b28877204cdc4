#include "dvi_out/colour_search.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace folvex {
namespace {

constexpr std::string_view kColor = "color";
constexpr std::string_view kBackground = "background";

bool wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  const auto is = [&](std::string_view word) {
    return bytes.size() - at >= word.size() &&
           std::memcmp(bytes.data() + at, word.data(), word.size()) == 0;
  };
  return (bytes[at] == 'c' && is(kColor)) || (bytes[at] == 'b' && is(kBackground));
}

}  // namespace

std::size_t lastColourWordBytewise(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = bytes.size(); at-- > 0;) {
    if (wordAt(bytes, at)) {
      return at;
    }
  }
  return kNoColourWord;
}

std::size_t lastColourWord(std::span<const std::uint8_t> bytes) {
#if defined(__SSE2__)
  const std::size_t size = bytes.size();
  const std::uint8_t* b = bytes.data();
  // The places below top are left to look at. Sixteen of them at once, from top - 16 on, read up
  // to nine bytes past the last: the places too near the end are looked at one at a time.
  constexpr std::size_t kAhead = kBackground.size() - 1;
  std::size_t top = size;
  while (top > 0 && (top < 16 || top + kAhead > size)) {
    if (wordAt(bytes, --top)) {
      return top;
    }
  }
  const auto eq = [](const std::uint8_t* p, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(c));
  };
  for (; top >= 16; top -= 16) {
    const std::uint8_t* at = b + top - 16;
    const __m128i color = _mm_and_si128(eq(at, 'c'), eq(at + 4, 'r'));
    const __m128i background = _mm_and_si128(eq(at, 'b'), eq(at + 9, 'd'));
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(color, background))); m != 0;
         m &= ~(1U << (31 - std::countl_zero(m)))) {
      const std::size_t place = top - 16 + static_cast<std::size_t>(31 - std::countl_zero(m));
      if (wordAt(bytes, place)) {
        return place;
      }
    }
  }
  // The places left, whose words may reach past them.
  while (top > 0) {
    if (wordAt(bytes, --top)) {
      return top;
    }
  }
  return kNoColourWord;
#else
  return lastColourWordBytewise(bytes);
#endif
}

}  // namespace folvex
