#pragma once

#include <array>
#include <cstddef>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"

namespace folvex {

// What the page copier and the postamble writer share: where each font is defined in the input's
// postamble, and which definitions have reached the output pages.
class FontDefinitions {
 public:
  explicit FontDefinitions(const FontDirectory& directory) : directory_(directory) {}

  // The postamble's fnt_def1 of font, byte for byte; leaves the input just past it.
  void copyFontDef(DviReader& in, DviWriter& out, int font) const;

  bool written(int font) const { return fontsWritten_[static_cast<std::size_t>(font)]; }
  void markWritten(int font) { fontsWritten_[static_cast<std::size_t>(font)] = true; }
  const std::array<bool, 256>& fontsWritten() const { return fontsWritten_; }

 private:
  const FontDirectory& directory_;
  std::array<bool, 256> fontsWritten_{};
};

}  // namespace folvex
