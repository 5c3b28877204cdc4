#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace folvex {

// One include or exclude range, both ends inclusive. An end with a non-zero occurrence count
// holds a \count0 value until the page directory resolves it into a sequence number.
struct PageRange {
  std::int32_t low = 0;
  std::int32_t high = 0;
  // Kept at the 32 bits the user typed: a count above 32767 must not wrap into another page.
  std::int32_t lowOccurrence = 0;
  std::int32_t highOccurrence = 0;
};

// One entry of the layout pattern.
struct PageSpec {
  // Wide on purpose: a large page number reaches later groups instead of wrapping.
  std::int32_t page = 0;
  bool fromEnd = false;
  // In sp as parsed; in DVI units once the input's magnification is known.
  std::int32_t hOffset = 0;
  std::int32_t vOffset = 0;
};

inline constexpr int kMaxRanges = 40;
inline constexpr int kMaxPageSpecs = 32;
inline constexpr int kMaxModulo = 32;

// Every choice of the command line.
struct RunSettings {
  std::int32_t firstPage = 1;
  std::int32_t firstOccurrence = 0;
  std::int32_t lastPage = 1000000;
  std::int32_t lastOccurrence = 0;
  std::int32_t maxPages = 100000;
  std::array<PageRange, kMaxRanges> includeRanges{};
  std::int16_t includeCount = 0;
  std::array<PageRange, kMaxRanges> excludeRanges{};
  std::int16_t excludeCount = 0;
  bool quiet = false;
  std::int16_t modulo = 1;
  std::array<PageSpec, kMaxPageSpecs> pageSpecs{};
  std::int16_t pageSpecCount = 1;
  std::string inputName;  // empty until the first file name
  std::optional<std::string> outputName;
};

// The defaults alone describe a complete run: every page, in order, one per output page.
RunSettings initSettings();

}  // namespace folvex
