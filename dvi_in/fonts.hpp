#pragma once

#include <cstdint>
#include <optional>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"

namespace folvex {

// The position of each font's fnt_def1 in the postamble that begins at postamblePos.
FontDirectory buildFontDirectory(DviReader& in, std::int32_t postamblePos);

// The position of an xxx1 "landscape" special at the head of the page whose bop is at firstBop,
// stepping over the commands that lengths gives a length (dir among them in a file that uses it).
std::optional<std::int32_t> detectLandscape(DviReader& in, std::int32_t firstBop,
                                            const CommandLengths& lengths);

}  // namespace folvex
