#pragma once

#include <cstdint>

namespace folvex {

// The size of an inch in sp: the unit of a dimension written without one, until one is named.
inline constexpr std::int32_t kInitialUnit = 4736286;

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// An unsigned decimal number at the cursor, 0 to 1000000009; the cursor ends past its digits.
std::int32_t parseNumber(const char*& cursor);

// A signed length with an optional fraction and unit, in sp. A unit it names becomes lastUnit.
std::int32_t parseDimension(const char*& cursor, std::int32_t& lastUnit);

// (integer + numerator / denominator) x unit in sp, rounded half up; unit 0 means lastUnit.
std::int32_t scaleDimension(std::int32_t integer, std::int32_t numerator, std::int32_t denominator,
                            std::int32_t unit, std::int32_t& lastUnit);

}  // namespace folvex
