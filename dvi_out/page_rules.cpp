#include "dvi_out/page_rules.hpp"

namespace folvex {

PageRules::PageRules(const InputStructure& input)
    : lengths_(commandLengthsFor(input.postamble.id)),
      landscapePos_(input.landscapePos),
      specialsApart_(input.landscapePos ? 0 : -1),
      plain_(true, fonts_, lengths_),
      apart_(false, fonts_, lengths_) {}

void PageRules::markFontWritten(int font) {
  fonts_.add(static_cast<unsigned>(font));
  plain_.addFont(font);
  apart_.addFont(font);
}

}  // namespace folvex
