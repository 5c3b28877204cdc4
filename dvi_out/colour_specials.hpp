#pragma once

// The colour specials of the color and xcolor packages, read as dvips reads them, which dvipng
// follows: blanks are skipped first; "color" then, after blanks, "push" (the rest, after blanks,
// is pushed), "pop", or anything else (the rest is the global colour, which empties the stack);
// "background" and a colour for the page's background, which lasts until the next one. The
// keywords are prefixes ("colorpush rgb 1 0 0" pushes, "color popx" pops), and a background
// without a colour is no background special at all. Whatever the colour says, even nothing, is
// taken as it stands: folvex never reads a colour's value, it only carries the text.

#include <cstddef>
#include <cstdint>
#include <span>

namespace folvex {

struct ColourSpecial {
  enum Kind { kNone, kPush, kPop, kGlobal, kBackground };
  Kind kind = kNone;
  // The colour, as the offset and length of its bytes in the special's text.
  std::size_t spec = 0;
  std::size_t length = 0;
};

ColourSpecial readColourSpecial(std::span<const std::uint8_t> text);

}  // namespace folvex
