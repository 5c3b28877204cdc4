#pragma once

#include <cstdint>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"

namespace folvex {

// Records the position of each font's fnt_def1 in the postamble that begins at post.
void buildFontDirectory(DviReader& in, std::int32_t post, FontDirectory& fonts);

// Looks for an xxx1 "landscape" special at the head of the page whose bop is at firstBop.
void detectLandscape(DviReader& in, std::int32_t firstBop, InputStructure& input);

// True when the nine bytes last read by readBytesAt spell "landscape".
bool prefixIsLandscape(const DviReader& in);

}  // namespace folvex
