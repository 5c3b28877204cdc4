#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

// The input postamble's definition of each font, for the page copier and the postamble writer
// to copy (which of them have reached the output, PageRules knows).
class FontDefinitions {
 public:
  // Reads every definition the directory points to, at once: copying one later, between two
  // commands of a page, then leaves the input where it is.
  FontDefinitions(const FontDirectory& directory, DviReader& in);

  // The postamble's fnt_def1 of font, byte for byte.
  void copyFontDef(DviWriter& out, int font) const;
  // The fonts the postamble defines; a copy stops at the first selection of any other.
  bool defines(int font) const { return defined_.has(static_cast<unsigned>(font)); }
  const FontSet& defined() const { return defined_; }

 private:
  std::vector<std::uint8_t> bytes_;  // the definitions, one after the other
  std::array<std::uint32_t, 256> start_{};
  std::array<std::uint32_t, 256> length_{};  // 0: the postamble does not define the font
  FontSet defined_;
};

}  // namespace folvex
