#include "dvi_in/fonts.hpp"

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {

FontDirectory buildFontDirectory(DviReader& in, std::int32_t postamblePos) {
  FontDirectory fonts{};
  std::int64_t o = std::int64_t{postamblePos} + post_field::fontDefs;
  for (;;) {
    const int c = in.byteAt(o);
    if (c == op::post_post) {
      return fonts;
    }
    if (c == op::nop) {
      ++o;
    } else if (c == op::fnt_def1) {
      const int k = in.readByte();
      // A definition lies inside the postamble, so it is below fileLength and fits 32 bits.
      fonts[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(o);
      o += in.fontDefLength(o);
    } else {
      fail("! only nop's and font def's allowed in postamble");
    }
  }
}

std::optional<std::int32_t> detectLandscape(DviReader& in, std::int32_t firstBop,
                                            const CommandLengths& lengths) {
  std::int64_t t = std::int64_t{firstBop} + kBopLength;
  int c = in.byteAt(t);
  while (lengths[static_cast<std::size_t>(c)] > 0) {
    t += lengths[static_cast<std::size_t>(c)];
    c = in.byteAt(t);
  }
  // The xxx1's length byte is not consulted: the nine bytes of text decide.
  if (c != op::xxx1 || !isLandscape(in.readBytesAt(t + xxx1_field::text))) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(t);
}

}  // namespace folvex
