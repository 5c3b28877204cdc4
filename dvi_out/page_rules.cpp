#include "dvi_out/page_rules.hpp"

namespace folvex {

PageRules::PageRules(const InputStructure& input, std::int32_t firstSlot)
    : lengths_(commandLengthsFor(input.postamble.id)),
      plain_(lengths_),
      landscapePos_(input.landscapePos),
      setupLeaves_(firstSlot > 0) {
  for (std::size_t font = 0; font < input.fonts.size(); ++font) {
    // Position 0 is the preamble: no definition lies there.
    if (input.fonts[font] != 0) {
      defined_.add(static_cast<unsigned>(font));
    }
  }
}

}  // namespace folvex
