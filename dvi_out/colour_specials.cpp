/*
 * Classifies one special's text and gives its colour as an offset and length into that text,
 * trying each keyword only after the blanks before it are skipped.
 */
#include "dvi_out/colour_specials.hpp"

#include <algorithm>
#include <string_view>

namespace folvex {
namespace {

bool isBlank(std::uint8_t b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

std::size_t skipBlanks(std::span<const std::uint8_t> text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) {
    ++at;
  }
  return at;
}

// at must not exceed text.size(), or the subtraction wraps round; skipBlanks stops at the end, and
// a matched keyword leaves at least its own length.
bool hasAt(std::span<const std::uint8_t> text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() &&
         std::equal(word.begin(),
                    word.end(),
                    text.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

ColourSpecial rest(ColourSpecial::Kind kind, std::span<const std::uint8_t> text, std::size_t at) {
  const std::size_t spec = skipBlanks(text, at);
  return {kind, spec, text.size() - spec};
}

}  // namespace

ColourSpecial readColourSpecial(std::span<const std::uint8_t> text) {
  const std::size_t start = skipBlanks(text, 0);
  if (hasAt(text, start, "color")) {
    const std::size_t word = skipBlanks(text, start + 5);
    if (hasAt(text, word, "push")) {
      return rest(ColourSpecial::kPush, text, word + 4);
    }
    if (hasAt(text, word, "pop")) {
      return {ColourSpecial::kPop, 0, 0};
    }
    // What follows need not be a known keyword: "color  rgb 1 0 0", with two blanks, gives spec 7
    // and length 9.
    return rest(ColourSpecial::kGlobal, text, word);
  }
  if (hasAt(text, start, "background")) {
    const ColourSpecial b = rest(ColourSpecial::kBackground, text, start + 10);
    return b.length > 0 ? b : ColourSpecial{};
  }
  return {};
}

}  // namespace folvex
