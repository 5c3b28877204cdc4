#pragma once

#include <cstdint>

#include "cli/settings.hpp"

namespace folvex {

// The layout's placements of input pages, in output order: which page goes into which group
// (output page), by which entry of the pattern. Groups that place no page give none.
class Placements {
 public:
  struct Placement {
    std::int64_t group;
    std::int32_t slot;  // the input page's 0-based index
    const PageSpec* spec;
  };

  Placements(const RunSettings& settings, std::int32_t totalPages);

  // The next placement, false after the last.
  bool next(Placement& p);

 private:
  const RunSettings& settings_;
  std::int64_t modulo_;
  std::int64_t total_;
  std::int64_t slotCount_;
  std::int64_t e_ = 0;
  int i_ = 0;
};

}  // namespace folvex
