/*
 * Decides which input pages take part in the output. A bound may start as a \count0 value with an
 * occurrence number; resolveOccurrences overwrites it with a 1-based sequence number found in the
 * page directory. isSelected compares plain sequence numbers, so it must run after that.
 */
#include "layout/selection.hpp"

#include "cli/report.hpp"

namespace folvex {

std::int32_t findOccurrence(const PageDirectory& pages, std::int32_t value, std::int32_t k) {
  std::int32_t matches = 0;
  std::int32_t index = 0;
  while (matches != k && index < pages.totalPages) {
    if (pages.count0Values[static_cast<std::size_t>(index)] == value) {
      ++matches;
    }
    // Stepping past the match makes the result 1-based: with \count0 values 5, 7, 5, value 5 and k
    // 2 match at index 2 and give 3.
    ++index;
  }
  if (matches != k) {
    fail("! Page specified not found");
  }
  return index;
}

bool asksForOccurrences(const RunSettings& settings) {
  bool asks = settings.firstOccurrence != 0 || settings.lastOccurrence != 0;
  // Goes by kMaxRanges, not the range counts, so unused entries must hold zero occurrences.
  for (int i = 0; i < kMaxRanges; ++i) {
    for (const PageRange& r : {settings.excludeRanges[static_cast<std::size_t>(i)],
                               settings.includeRanges[static_cast<std::size_t>(i)]}) {
      asks = asks || r.lowOccurrence != 0 || r.highOccurrence != 0;
    }
  }
  return asks;
}

void resolveOccurrences(RunSettings& settings, const PageDirectory& pages) {
  const auto resolve = [&pages](std::int32_t& bound, std::int32_t occurrence) {
    // Zero marks a plain sequence number. The occurrence stays set, so a second pass would search
    // for the result as a \count0 value.
    if (occurrence != 0) {
      bound = findOccurrence(pages, bound, occurrence);
    }
  };
  resolve(settings.firstPage, settings.firstOccurrence);
  resolve(settings.lastPage, settings.lastOccurrence);
  // Exclude before include, entry by entry: the first bound that fails names the message.
  for (int i = 0; i < kMaxRanges; ++i) {
    PageRange& ex = settings.excludeRanges[static_cast<std::size_t>(i)];
    resolve(ex.low, ex.lowOccurrence);
    resolve(ex.high, ex.highOccurrence);
    PageRange& in = settings.includeRanges[static_cast<std::size_t>(i)];
    resolve(in.low, in.lowOccurrence);
    resolve(in.high, in.highOccurrence);
  }
}

bool isSelected(const RunSettings& settings, std::int32_t seq) {
  if (seq < settings.firstPage || seq > settings.lastPage) {
    return false;
  }
  const auto contains = [seq](const PageRange& r) { return r.low <= seq && seq <= r.high; };
  // Excludes are tested first: a page in both kinds of range stays out.
  for (int i = 0; i < settings.excludeCount; ++i) {
    if (contains(settings.excludeRanges[static_cast<std::size_t>(i)])) {
      return false;
    }
  }
  if (settings.includeCount == 0) {
    return true;
  }
  for (int i = 0; i < settings.includeCount; ++i) {
    if (contains(settings.includeRanges[static_cast<std::size_t>(i)])) {
      return true;
    }
  }
  return false;
}

}  // namespace folvex
