#include "layout/placements.hpp"

namespace folvex {

Placements::Placements(const RunSettings& settings, std::int32_t totalPages)
    : settings_(settings), modulo_(settings.modulo), total_(totalPages) {
  // Slots are 64-bit so that a page number near the top of its range cannot wrap.
  slotCount_ = modulo_ * ((total_ + modulo_ - 1) / modulo_);
  if (slotCount_ > settings.maxPages) {
    slotCount_ = settings.maxPages;
  }
  // The usual run selects every page, and need not ask page by page.
  everySelected_ = settings.firstPage <= 1 && settings.lastPage >= total_ &&
                   settings.excludeCount == 0 && settings.includeCount == 0;
}

}  // namespace folvex
