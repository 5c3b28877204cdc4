#include "layout/placements.hpp"

#include "layout/selection.hpp"

namespace folvex {

Placements::Placements(const RunSettings& settings, std::int32_t totalPages)
    : settings_(settings), modulo_(settings.modulo), total_(totalPages) {
  // Slots are 64-bit so that a page number near the top of its range cannot wrap.
  slotCount_ = modulo_ * ((total_ + modulo_ - 1) / modulo_);
  if (slotCount_ > settings.maxPages) {
    slotCount_ = settings.maxPages;
  }
}

bool Placements::next(Placement& p) {
  for (; e_ < slotCount_; e_ += modulo_, i_ = 0) {
    while (i_ < settings_.pageSpecCount) {
      const PageSpec& spec = settings_.pageSpecs[static_cast<std::size_t>(i_++)];
      const std::int64_t slot =
          spec.fromEnd ? slotCount_ - modulo_ - e_ + spec.page : e_ + spec.page;
      if (slot >= 0 && slot < total_ &&
          isSelected(settings_, static_cast<std::int32_t>(slot + 1))) {
        p = Placement{e_, static_cast<std::int32_t>(slot), &spec};
        return true;
      }
    }
  }
  return false;
}

}  // namespace folvex
