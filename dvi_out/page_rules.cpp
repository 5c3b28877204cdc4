/*
 * Builds the walk tables once from the input's structure; afterwards only markFontWritten changes
 * them, letting that font's selections copy across.
 */
#include "dvi_out/page_rules.hpp"

namespace folvex {

PageRules::PageRules(const InputStructure& input)
    : lengths_(commandLengthsFor(input.postamble.id)),
      landscapePos_(input.landscapePos),
      specialsApart_(input.landscapePos ? 0 : -1),
      plain_(true, fonts_, lengths_),
      apart_(false, fonts_, lengths_),
      scan_(true, everyFont_, lengths_) {
  for (int font = 0; font < 256; ++font) {
    // A walk looks up fnt_num in scan_'s own table but fnt1 in everyFont_, so both are filled.
    everyFont_.add(static_cast<unsigned>(font));
    scan_.addFont(font);
  }
}

PageRules::PageRules(const InputStructure& input, DviReader& in, std::int32_t firstSlot)
    : PageRules(input) {
  if (firstSlot <= 0) {
    return;
  }
  setup_ = findSetupSpecials(
      in, std::int64_t{input.pages.bopPositions[0]} + kBopLength, scan_, lengths_);
  for (const InputSpecial& s : setup_) {
    // Must ascend, since leavesPage does a binary search here.
    setupPositions_.push_back(s.pos);
  }
  if (!setup_.empty()) {
    specialsApart_ = 0;
  }
}

void PageRules::markFontWritten(int font) {
  fonts_.add(static_cast<unsigned>(font));
  // Fonts above 62 share one bit, which stays clear: even after font 70 is written, copyHint gives
  // no hint for pages selecting it.
  writtenBits_ |= fontBit(static_cast<unsigned>(font)) & ~kFontsBeyondBits;
  plain_.addFont(font);
  apart_.addFont(font);
}

}  // namespace folvex
