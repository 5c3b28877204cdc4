#pragma once

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/transcribe.hpp"

namespace folvex {

// Ends the output with postamble and trailer, then closes it: 0 on success, -1 otherwise.
int writePostamble(DviWriter& out, DviReader& in, const InputStructure& input, PageCopier& pages);

}  // namespace folvex
