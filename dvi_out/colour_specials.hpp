#pragma once

// The colour specials of the color and xcolor packages, read as dvips reads them, to the byte:
// blanks are skipped first, a NUL among them; from the first byte that is not one the text is
// read as a C string, which its first NUL ends. "color" then, after blanks, "push" (the rest,
// after blanks, is pushed), "pop", or anything else (the rest is the global colour, which empties
// the stack); "background" and a colour for the page's background, which lasts until the next
// one. The keywords are prefixes ("colorpush rgb 1 0 0" pushes, "color popx" pops), and a
// background without a colour is no background special at all. A blank is any byte up to ' ' as
// a signed char: 0 to 32 and 128 to 255, not 127. Whatever the colour says, even nothing, is
// taken as it stands: folvex never reads a colour's value, it only carries the text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dvi_out/special_text.hpp"

namespace folvex {

struct ColourSpecial {
  enum Kind { kNone, kPush, kPop, kGlobal, kBackground };
  Kind kind = kNone;
  // The colour, as the offset and length of its bytes in the special's text.
  std::uint64_t spec = 0;
  std::uint64_t length = 0;
};

// The same reading of a text held whole, as the walks of a colour document meet one in nearly
// every special: straight over its bytes.
ColourSpecial readColourSpecialBytes(std::span<const std::uint8_t> text);

template <SpecialText Text>
ColourSpecial readColourSpecial(Text& text) {
  if constexpr (requires { text.bytes(); }) {
    return readColourSpecialBytes(text.bytes());
  }
  const std::uint64_t start = skipWhile(text, 0, isDvipsBlank);
  const bool colour = hasWordAt(text, start, "color");
  if (!colour && !hasWordAt(text, start, "background")) {
    return {};
  }
  // What dvips reads after the keyword, which holds none: up to the first NUL.
  const std::uint64_t keyword = colour ? 5 : 10;
  TextPart read(text, skipWhile(text, start + keyword, [](std::uint8_t b) { return b != 0; }));
  const auto rest = [&read](ColourSpecial::Kind kind, std::uint64_t at) {
    const std::uint64_t spec = skipWhile(read, at, isDvipsBlank);
    return ColourSpecial{kind, spec, read.size() - spec};
  };
  if (colour) {
    const std::uint64_t word = skipWhile(read, start + 5, isDvipsBlank);
    if (hasWordAt(read, word, "push")) {
      return rest(ColourSpecial::kPush, word + 4);
    }
    if (hasWordAt(read, word, "pop")) {
      return {ColourSpecial::kPop, 0, 0};
    }
    return rest(ColourSpecial::kGlobal, word);
  }
  const ColourSpecial b = rest(ColourSpecial::kBackground, start + 10);
  return b.length > 0 ? b : ColourSpecial{};
}

inline ColourSpecial readColourSpecial(std::span<const std::uint8_t> text) {
  return readColourSpecialBytes(text);
}

// A colour, as the input position and length of its text; position -1 for a default.
struct Colour {
  std::int64_t pos = -1;
  std::uint32_t length = 0;
  bool operator==(const Colour&) const = default;
};

// What a page's colour specials do to the state it starts in.
struct PageColours {
  std::uint32_t pops = 0;  // entries popped below the page's own pushes
  bool reset = false;      // a global colour, which emptied the stack
  Colour global;
  std::vector<Colour> pushes;  // the page's own entries left at its end, bottom first
  bool hasBackground = false;
  Colour background;

  bool changes() const { return pops > 0 || reset || !pushes.empty() || hasBackground; }
  // Adds the special c, whose text starts at the input position text, to what the page does so
  // far.
  void take(const ColourSpecial& c, std::int64_t text);
};

}  // namespace folvex
