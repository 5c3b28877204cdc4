#pragma once

#include <cstdint>

#include "cli/settings.hpp"
#include "dvi_out/page_records.hpp"
#include "layout/selection.hpp"

namespace folvex {

// The layout's placements of input pages, in output order: which page goes into which group
// (output page), by which entry of the pattern. Groups that place no page give none.
class Placements {
 public:
  struct Placement {
    std::int64_t group;
    std::int32_t slot;  // the input page's 0-based place
    const PageSpec* spec;
  };

  Placements(const RunSettings& settings, std::int32_t totalPages);

  // The next placement, false after the last. Inline: the copier asks for one a page.
  bool next(Placement& p) {
    for (; e_ < slotCount_; e_ += modulo_, i_ = 0) {
      while (i_ < settings_.pageSpecCount) {
        const PageSpec& spec = settings_.pageSpecs[static_cast<std::size_t>(i_++)];
        const std::int64_t slot =
            spec.fromEnd ? slotCount_ - modulo_ - e_ + spec.page : e_ + spec.page;
        if (slot >= 0 && slot < total_ &&
            (everySelected_ || isSelected(settings_, static_cast<std::int32_t>(slot + 1)))) {
          p = Placement{e_, static_cast<std::int32_t>(slot), &spec};
          return true;
        }
      }
    }
    return false;
  }

  // Which pages these placements walk, from the ones still to come.
  WalkPlan plan() const;

 private:
  const RunSettings& settings_;
  std::int64_t modulo_;
  std::int64_t total_;
  std::int64_t slotCount_;
  bool everySelected_;
  std::int64_t e_ = 0;
  int i_ = 0;
};

}  // namespace folvex
