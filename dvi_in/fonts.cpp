#include "dvi_in/fonts.hpp"

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {

void buildFontDirectory(DviReader& in, std::int32_t post, FontDirectory& fonts) {
  std::int64_t o = std::int64_t{post} + 29;
  for (;;) {
    const int c = in.byteAt(o);
    if (c == op::post_post) {
      return;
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

bool prefixIsLandscape(const DviReader& in) {
  return isLandscape(in.specialPrefix());
}

void detectLandscape(DviReader& in, std::int32_t firstBop, InputStructure& input) {
  std::int64_t t = std::int64_t{firstBop} + 45;
  int c = in.byteAt(t);
  while (commandLength[static_cast<std::size_t>(c)] > 0) {
    t += commandLength[static_cast<std::size_t>(c)];
    c = in.byteAt(t);
  }
  if (c != op::xxx1) {
    return;
  }
  in.readBytesAt(t + 2, 9);
  if (prefixIsLandscape(in)) {
    input.landscapePos = static_cast<std::int32_t>(t);
    input.landscapeFound = true;
  }
}

}  // namespace folvex
