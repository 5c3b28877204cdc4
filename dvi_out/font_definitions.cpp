/*
 * Gathers the font definitions that the input's postamble holds into one byte buffer, with a start
 * and a length for each font number, so that any of them can be written out later from memory.
 */
#include "dvi_out/font_definitions.hpp"

#include <algorithm>
#include <string>

#include "cli/report.hpp"

namespace folvex {

FontDefinitions::FontDefinitions(const FontDirectory& directory, DviReader& in) {
  for (std::size_t font = 0; font < directory.size(); ++font) {
    const std::int32_t p = directory[font];
    // Position 0 is the preamble: no definition lies there.
    if (p == 0) {
      continue;
    }
    // The directory was built by reading past every definition, so all of them exist.
    const std::int32_t length = in.fontDefLength(p);
    defined_.add(static_cast<unsigned>(font));
    // Taken before the bytes are appended: definitions of 21 and 20 bytes start at 0 and 21.
    start_[font] = static_cast<std::uint32_t>(bytes_.size());
    length_[font] = static_cast<std::uint32_t>(length);
    in.seekInput(p);
    for (auto left = static_cast<std::size_t>(length); left > 0;) {
      const std::span<const std::uint8_t> ahead = in.buffered();
      // The buffered input may end inside a definition: with 8 of 21 bytes ahead, 8 are copied,
      // then the other 13.
      const std::size_t n = std::min(left, ahead.size());
      bytes_.insert(bytes_.end(), ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(n));
      in.skip(n);
      left -= n;
    }
  }
}

void FontDefinitions::copyFontDef(DviWriter& out, int font) const {
  const auto f = static_cast<std::size_t>(font);
  // An undefined font has start and length 0, so without this check it would silently write
  // nothing.
  if (!defines(font)) {
    fail("! font " + std::to_string(font) + " is used but not defined in the postamble");
  }
  out.writeBytes(std::span(bytes_).subspan(start_[f], length_[f]));
}

}  // namespace folvex
