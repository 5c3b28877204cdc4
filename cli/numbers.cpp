/*
 * Turns command-line digits into plain numbers and lengths in sp. The parsers move the caller's
 * cursor past what they take, and text or sizes they can't accept leave by an exception. A length
 * is read in parts, which are then combined in 64 bits and checked before narrowing.
 */
#include "cli/numbers.hpp"

#include <cstring>

#include "cli/report.hpp"
#include "cli/usage.hpp"

namespace folvex {
namespace {

struct Unit {
  const char* name;
  std::int32_t size;
};

constexpr Unit kUnits[] = {
    {"cm", 1864680},
    {"pt", 65536},
    {"pc", 786432},
    {"mm", 186468},
    {"sp", 1},
    {"bp", 65782},
    {"dd", 70124},
    {"cc", 841489},
    {"in", kInitialUnit},
};

// Tested before each further digit, so the largest result is 100000000 * 10 + 9, which fits 32
// bits.
constexpr std::int32_t kNumberBound = 100000000;
constexpr std::int64_t kDimensionBound = std::int64_t{1} << 30;

}  // namespace

std::int32_t parseNumber(const char*& cursor) {
  std::int32_t value = 0;
  const char* start = cursor;
  while (isDigit(*cursor)) {
    if (value > kNumberBound) {
      fail("! arithmetic overflow in parameter");
    }
    value = value * 10 + (*cursor - '0');
    ++cursor;
  }
  if (cursor == start) {
    usage();
  }
  return value;
}

std::int32_t scaleDimension(std::int32_t integer, std::int32_t numerator, std::int32_t denominator,
                            std::int32_t unit, std::int32_t& lastUnit) {
  if (unit != 0) {
    lastUnit = unit;
  } else {
    unit = lastUnit;
  }
  // Whole multiples come first and the remainder is rounded below. For 1.5pt, 65536 + 6553 * 5 =
  // 98301, and the remainder 6 * 5 / 10 adds 3, giving 98304.
  const std::int64_t sum =
      std::int64_t{integer} * unit + std::int64_t{unit / denominator} * numerator;
  if (sum > kDimensionBound) {
    fail("! arithmetic overflow in parameter");
  }
  const std::int64_t rest =
      (2 * (std::int64_t{unit % denominator} * numerator) + denominator) / (2 * denominator);
  // At most 2^30 plus less than 1000: well inside 32 bits.
  return static_cast<std::int32_t>(sum + rest);
}

std::int32_t parseDimension(const char*& cursor, std::int32_t& lastUnit) {
  // The sign is put back after rounding, so a negative half rounds away from zero.
  const bool negative = *cursor == '-';
  if (negative) {
    ++cursor;
  }
  const std::int32_t integer = parseNumber(cursor);
  std::int32_t numerator = 0;
  std::int32_t denominator = 1;
  if (*cursor == '.') {
    ++cursor;
    // Three decimals count; the rest are read and dropped, without rounding.
    for (; isDigit(*cursor); ++cursor) {
      if (denominator < 1000) {
        denominator *= 10;
        numerator = numerator * 10 + (*cursor - '0');
      }
    }
  }
  std::int32_t unit = 0;
  for (const Unit& u : kUnits) {
    // No match leaves unit at 0 and the cursor in place, so scaleDimension falls back on lastUnit.
    if (std::strncmp(cursor, u.name, 2) == 0) {
      unit = u.size;
      cursor += 2;
      break;
    }
  }
  const std::int32_t value = scaleDimension(integer, numerator, denominator, unit, lastUnit);
  return negative ? -value : value;
}

}  // namespace folvex
