#pragma once

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_rules.hpp"

namespace folvex {

// Ends the output with postamble and trailer, then closes it: 0 on success, -1 otherwise. The
// postamble defines exactly the fonts whose definitions reached the pages, as rules knows them.
int writePostamble(DviWriter& out, DviReader& in, const Postamble& post,
                   const FontDefinitions& fonts, const PageRules& rules);

}  // namespace folvex
