/*
 * Settles a run's copying rules once, at construction.
 */
#include "dvi_out/page_rules.hpp"

namespace folvex {

// plain_ keeps a reference to lengths_, so lengths_ must be declared first.
PageRules::PageRules(const InputStructure& input, std::int32_t firstSlot)
    : lengths_(commandLengthsFor(input.postamble.id)),
      plain_(lengths_),
      landscapePos_(input.landscapePos),
      setupLeaves_(firstSlot > 0) {}

}  // namespace folvex
