#include "dvi_out/font_definitions.hpp"

#include <string>

#include "cli/report.hpp"

namespace folvex {

void FontDefinitions::copyFontDef(DviReader& in, DviWriter& out, int font) const {
  const std::int32_t p = directory_[static_cast<std::size_t>(font)];
  if (p == 0) {
    // Copying from position 0 would put the preamble where a definition belongs.
    fail("! font " + std::to_string(font) + " is used but not defined in the postamble");
  }
  const std::int32_t length = in.fontDefLength(p);
  in.seekInput(p);
  out.copyBytes(in, length);
}

}  // namespace folvex
