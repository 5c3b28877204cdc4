#include "layout/placements.hpp"

#include <algorithm>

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

WalkPlan Placements::plan() const {
  WalkPlan plan;
  // The usual runs, every page once in order or reversed, need no look at each placement.
  const PageSpec& only = settings_.pageSpecs[0];
  if (everySelected_ && modulo_ == 1 && settings_.pageSpecCount == 1 && only.page == 0 && e_ == 0 &&
      i_ == 0) {
    // A negative page limit places nothing.
    const auto placed = static_cast<std::int32_t>(std::clamp<std::int64_t>(slotCount_, 0, total_));
    plan.eachOnce = true;
    plan.firstSlot = placed == 0 ? -1 : only.fromEnd ? placed - 1 : 0;
    plan.lastSlot = placed - 1;
    plan.forward = !only.fromEnd || placed <= 1;
    plan.colours = !plan.forward;
    plan.everyShifted = only.hOffset != 0 || only.vOffset != 0;
    return plan;
  }
  plan.uses.assign(static_cast<std::size_t>(total_), 0);
  Placements ahead = *this;
  std::int32_t last = -1;
  bool offsets = false;
  for (int k = 0; k < settings_.pageSpecCount; ++k) {
    const PageSpec& spec = settings_.pageSpecs[static_cast<std::size_t>(k)];
    offsets = offsets || spec.hOffset != 0 || spec.vOffset != 0;
  }
  for (Placement p{}; ahead.next(p);) {
    if (plan.firstSlot < 0) {
      plan.firstSlot = p.slot;
    }
    // Where the page before this one is not the one placed last, the output's colours may not
    // be the page's.
    plan.colours = plan.colours || p.slot != last + 1;
    plan.forward = plan.forward && p.slot >= last;
    if (offsets && (p.spec->hOffset | p.spec->vOffset) != 0) {
      if (plan.shifted.empty()) {
        plan.shifted.resize(static_cast<std::size_t>(total_));
      }
      plan.shifted[static_cast<std::size_t>(p.slot)] = 1;
    }
    std::uint8_t& uses = plan.uses[static_cast<std::size_t>(p.slot)];
    uses = uses == WalkPlan::kManyUses ? uses : static_cast<std::uint8_t>(uses + 1);
    plan.lastSlot = std::max(plan.lastSlot, p.slot);
    last = p.slot;
  }
  return plan;
}

}  // namespace folvex
