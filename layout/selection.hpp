#pragma once

#include <cstdint>

#include "cli/settings.hpp"
#include "dvi_in/postamble.hpp"

namespace folvex {

// Sequence number of the k-th page, in file order, whose \count0 is value.
std::int32_t findOccurrence(const PageDirectory& pages, std::int32_t value, std::int32_t k);

// Whether any page bound is given by occurrence, so that the \count0 values are needed.
bool asksForOccurrences(const RunSettings& settings);

// Turns every page bound given by occurrence into a sequence number.
void resolveOccurrences(RunSettings& settings, const PageDirectory& pages);

// Whether the page with sequence number seq takes part in the output.
bool isSelected(const RunSettings& settings, std::int32_t seq);

}  // namespace folvex
