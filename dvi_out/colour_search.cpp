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
constexpr std::string_view kPdf = "pdf:";
constexpr std::string_view kSetGlobal = "setglobal";

bool is(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view word) {
  return bytes.size() - at >= word.size() &&
         std::memcmp(bytes.data() + at, word.data(), word.size()) == 0;
}

bool colourWordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (bytes[at] == 'c' && is(bytes, at, kColor)) ||
         (bytes[at] == 'b' && is(bytes, at, kBackground));
}

template <bool Definitions>
bool wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return colourWordAt(bytes, at) ||
         (Definitions && ((bytes[at] == 'p' && is(bytes, at, kPdf)) ||
                          (bytes[at] == 's' && is(bytes, at, kSetGlobal))));
}

template <bool Definitions>
std::size_t lastWordBytewise(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = bytes.size(); at-- > 0;) {
    if (wordAt<Definitions>(bytes, at)) {
      return at;
    }
  }
  return kNoColourWord;
}

template <bool Definitions>
std::size_t lastWord(std::span<const std::uint8_t> bytes) {
#if defined(__SSE2__)
  const std::size_t size = bytes.size();
  const std::uint8_t* b = bytes.data();
  // The places below top are left to look at. Sixteen of them at once, from top - 16 on, read up
  // to nine bytes past the last: the places too near the end are looked at one at a time.
  constexpr std::size_t kAhead = kBackground.size() - 1;
  std::size_t top = size;
  while (top > 0 && (top < 16 || top + kAhead > size)) {
    if (wordAt<Definitions>(bytes, --top)) {
      return top;
    }
  }
  const auto eq = [](const std::uint8_t* p, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(c));
  };
  for (; top >= 16; top -= 16) {
    const std::uint8_t* at = b + top - 16;
    __m128i found = _mm_or_si128(_mm_and_si128(eq(at, 'c'), eq(at + 4, 'r')),
                                 _mm_and_si128(eq(at, 'b'), eq(at + 9, 'd')));
    if constexpr (Definitions) {
      // "pdf:" by its colon, "setglobal" by its g, three places on.
      const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3));
      found = _mm_or_si128(
          found,
          _mm_or_si128(_mm_and_si128(eq(at, 'p'), _mm_cmpeq_epi8(third, _mm_set1_epi8(':'))),
                       _mm_and_si128(eq(at, 's'), _mm_cmpeq_epi8(third, _mm_set1_epi8('g')))));
    }
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(found)); m != 0;
         m &= ~(1U << (31 - std::countl_zero(m)))) {
      const std::size_t place = top - 16 + static_cast<std::size_t>(31 - std::countl_zero(m));
      if (wordAt<Definitions>(bytes, place)) {
        return place;
      }
    }
  }
  // The places left, whose words may reach past them.
  while (top > 0) {
    if (wordAt<Definitions>(bytes, --top)) {
      return top;
    }
  }
  return kNoColourWord;
#else
  return lastWordBytewise<Definitions>(bytes);
#endif
}

// From the last word of either kind: where it is no colour word, the last colour word lies
// before it, as no colour word holds a p or an s.
template <std::size_t (*Last)(std::span<const std::uint8_t>),
          std::size_t (*LastColour)(std::span<const std::uint8_t>)>
LastWords lastWords(std::span<const std::uint8_t> bytes) {
  const std::size_t any = Last(bytes);
  if (any == kNoColourWord || colourWordAt(bytes, any)) {
    return {any, any};
  }
  return {LastColour(bytes.first(any)), any};
}

}  // namespace

std::size_t firstPdfWordBytewise(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == 'p' && is(bytes, at, kPdf)) {
      return at;
    }
  }
  return kNoColourWord;
}

std::size_t firstPdfWord(std::span<const std::uint8_t> bytes) {
#if defined(__SSE2__)
  const std::size_t size = bytes.size();
  const std::uint8_t* b = bytes.data();
  const auto candidates = [b](std::size_t at) {
    const __m128i p = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)),
                                     _mm_set1_epi8('p'));
    const __m128i colon = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at + 3)), _mm_set1_epi8(':'));
    return _mm_and_si128(p, colon);
  };
  // Sixty-four places at a time, looked at closer where any may hold the word, and then on at
  // sixty-four again: a 'p' three bytes before a ':' is not rare in a page's commands. Each place
  // is read with the three bytes after it.
  const auto closer = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k += 16) {
      for (auto m = static_cast<unsigned>(_mm_movemask_epi8(candidates(k))); m != 0; m &= m - 1) {
        const std::size_t place = k + static_cast<std::size_t>(std::countr_zero(m));
        if (is(bytes, place, kPdf)) {
          return place;
        }
      }
    }
    return kNoColourWord;
  };
  std::size_t at = 0;
  for (; at + 64 + kPdf.size() - 1 <= size; at += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(candidates(at), candidates(at + 16)),
                                     _mm_or_si128(candidates(at + 32), candidates(at + 48)));
    if (_mm_movemask_epi8(any) != 0) {
      if (const std::size_t place = closer(at, at + 64); place != kNoColourWord) {
        return place;
      }
    }
  }
  for (; at + 16 + kPdf.size() - 1 <= size; at += 16) {
    if (const std::size_t place = closer(at, at + 16); place != kNoColourWord) {
      return place;
    }
  }
  const std::size_t rest = firstPdfWordBytewise(bytes.subspan(at));
  return rest == kNoColourWord ? rest : at + rest;
#else
  return firstPdfWordBytewise(bytes);
#endif
}

std::size_t lastColourWordBytewise(std::span<const std::uint8_t> bytes) {
  return lastWordBytewise<false>(bytes);
}

std::size_t lastColourWord(std::span<const std::uint8_t> bytes) {
  return lastWord<false>(bytes);
}

LastWords lastSpecialWords(std::span<const std::uint8_t> bytes) {
  return lastWords<lastWord<true>, lastWord<false>>(bytes);
}

LastWords lastSpecialWordsBytewise(std::span<const std::uint8_t> bytes) {
  return lastWords<lastWordBytewise<true>, lastWordBytewise<false>>(bytes);
}

}  // namespace folvex
