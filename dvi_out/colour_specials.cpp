#include "dvi_out/colour_specials.hpp"

#include <cstring>

namespace folvex {
namespace {

bool wordAt(std::span<const std::uint8_t> text, std::size_t at, const char* word, std::size_t n) {
  return text.size() - at >= n && std::memcmp(text.data() + at, word, n) == 0;
}

// Past the blanks from at on; a NUL among them when nul says so, else the NUL stops it.
template <bool Nul>
std::size_t afterBlanks(std::span<const std::uint8_t> text, std::size_t at) {
  while (at < text.size() && isDvipsBlank(text[at]) && (Nul || text[at] != 0)) {
    ++at;
  }
  return at;
}

}  // namespace

ColourSpecial readColourSpecialBytes(std::span<const std::uint8_t> text) {
  const std::size_t start = afterBlanks<true>(text, 0);
  // From the keyword on a NUL ends what dvips reads: no blank is skipped past one, and a colour
  // ends at one.
  const auto rest = [&](ColourSpecial::Kind kind, std::size_t at) {
    const std::size_t spec = afterBlanks<false>(text, at);
    return ColourSpecial{kind, spec, firstNul(text.subspan(spec))};
  };
  if (wordAt(text, start, "color", 5)) {
    const std::size_t word = afterBlanks<false>(text, start + 5);
    if (wordAt(text, word, "push", 4)) {
      return rest(ColourSpecial::kPush, word + 4);
    }
    if (wordAt(text, word, "pop", 3)) {
      return {ColourSpecial::kPop, 0, 0};
    }
    return rest(ColourSpecial::kGlobal, word);
  }
  if (wordAt(text, start, "background", 10)) {
    const ColourSpecial b = rest(ColourSpecial::kBackground, start + 10);
    return b.length > 0 ? b : ColourSpecial{};
  }
  return {};
}

void PageColours::take(const ColourSpecial& c, std::int64_t text) {
  // A text lies in the input, whose positions fit 32 bits.
  const Colour colour{text + static_cast<std::int64_t>(c.spec),
                      static_cast<std::uint32_t>(c.length)};
  switch (c.kind) {
    case ColourSpecial::kPush:
      pushes.push_back(colour);
      break;
    case ColourSpecial::kPop:
      if (!pushes.empty()) {
        pushes.pop_back();
      } else if (!reset) {
        ++pops;  // on an empty stack, dvips's pop does nothing
      }
      break;
    case ColourSpecial::kGlobal:
      reset = true;
      global = colour;
      pushes.clear();
      pops = 0;
      break;
    case ColourSpecial::kBackground:
      hasBackground = true;
      background = colour;
      break;
    case ColourSpecial::kNone:
      break;
  }
}

}  // namespace folvex
