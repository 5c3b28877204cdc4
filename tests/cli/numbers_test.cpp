// Numbers and dimensions as the option parser reads them: parseNumber's ten-digit bound, the
// exact rounding of fractions, the 2^30 bound on the unrounded sum, and the unit that carries
// from one dimension to the next.

#include "cli/numbers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/report.hpp"
#include "support/command_line.hpp"
#include "support/expected_text.hpp"

namespace folvex {
namespace {

using test::kUsageText;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kOverflow = "! arithmetic overflow in parameter";

// Unit sizes in sp, written out here rather than taken from the program.
constexpr std::int32_t kInch = 4736286;
constexpr std::int32_t kCm = 1864680;
constexpr std::int32_t kPoint = 65536;
constexpr std::int32_t kTwoToThe30 = 1073741824;

TEST(ParseNumber, ReadsDigitsUpToTheTenDigitBound) {
  struct Case {
    const char* text;
    std::int32_t value;
    const char* rest;  // where the cursor stops
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"7", 7, ""},
      {"123abc", 123, "abc"},
      {"42..7", 42, "..7"},
      {"0000000000012", 12, ""},  // leading zeros never count towards the bound
      {"000000000001000000009", 1000000009, ""},
      {"100000000", 100000000, ""},
      {"999999999", 999999999, ""},
      {"1000000000", 1000000000, ""},
      {"1000000005:", 1000000005, ":"},
      {"1000000009x", 1000000009, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    EXPECT_EQ(parseNumber(cursor), c.value);
    EXPECT_STREQ(cursor, c.rest);
  }
}

TEST(ParseNumber, RefusesMissingDigitsAndTooLargeNumbers) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", kUsageText},
      {"x1", kUsageText},
      {"-1", kUsageText},  // no sign
      {"+1", kUsageText},
      {" 1", kUsageText},  // no blank
      {"1000000010", kOverflow},
      {"1000000019", kOverflow},
      {"1073741824", kOverflow},
      {"2147483647", kOverflow},
      {"9999999999", kOverflow},
      {"10000000000", kOverflow},  // eleven digits
      {"12345678901", kOverflow},
      {"99999999999999999999", kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    EXPECT_THAT([&] { parseNumber(cursor); }, ThrowsMessage<FatalError>(StrEq(c.message)));
  }
}

TEST(ParseDimension, ConvertsToScaledPointsRoundingHalfUp) {
  struct Case {
    const char* text;
    std::int32_t unitBefore;  // lastUnit going in
    std::int32_t value;
    std::int32_t unitAfter;
    const char* rest;
  };
  const Case cases[] = {
      // Without a unit, before any unit was named: inches.
      {"2", kInitialUnit, 2 * kInch, kInch, ""},
      {"1cm", kInitialUnit, kCm, kCm, ""},
      {"1pt", kInitialUnit, kPoint, kPoint, ""},
      {"1pc", kInitialUnit, 786432, 786432, ""},
      {"1mm", kInitialUnit, 186468, 186468, ""},
      {"1sp", kInitialUnit, 1, 1, ""},
      {"1bp", kInitialUnit, 65782, 65782, ""},
      {"1dd", kInitialUnit, 70124, 70124, ""},
      {"1cc", kInitialUnit, 841489, 841489, ""},
      {"1in", kCm, kInch, kInch, ""},
      // A dimension without a unit takes the last one named.
      {"3", kCm, 3 * kCm, kCm, ""},
      {"3,4)", kPoint, 3 * kPoint, kPoint, ",4)"},
      // Upper case is no unit: the last unit applies and the letters stay for the caller.
      {"2PT", kPoint, 2 * kPoint, kPoint, "PT"},
      {"2PT", kInitialUnit, 2 * kInch, kInch, "PT"},
      {"2xy", kCm, 2 * kCm, kCm, "xy"},
      {"1p", kCm, kCm, kCm, "p"},  // one letter of a unit is none
      // 1.5in: 4736286 + (4736286 div 10) x 5 + (2 x 6 x 5 + 10) div 20.
      {"1.5in", kInitialUnit, kInch + (kInch / 10) * 5 + 3, kInch, ""},
      {"1.25pt", kInitialUnit, 81920, kPoint, ""},
      // A fourth fraction digit is read and dropped, without rounding.
      {"0.1239in", kInitialUnit, 582563, kInch, ""},
      {"0.123in", kInitialUnit, 582563, kInch, ""},
      {"1.0009in)", kInitialUnit, kInch, kInch, ")"},
      {"3.in", kCm, 3 * kInch, kInch, ""},
      // The magnitude is rounded before the sign is applied.
      {"0.5sp", kInitialUnit, 1, 1, ""},
      {"-0.5sp", kInitialUnit, -1, 1, ""},
      {"0.4sp", kInitialUnit, 0, 1, ""},
      {"-1.5sp", kInitialUnit, -2, 1, ""},
      {"-2", kCm, -2 * kCm, kCm, ""},
      {"-0", kCm, 0, kCm, ""},
      {"0007.5mm", kInitialUnit, 1398510, 186468, ""},
      // The bound holds for the sum before the rounded fraction is added.
      {"16384pt", kInitialUnit, kTwoToThe30, kPoint, ""},
      {"-16384pt", kInitialUnit, -kTwoToThe30, kPoint, ""},
      {"16384.0009pt", kInitialUnit, kTwoToThe30, kPoint, ""},
      {"226in", kInitialUnit, 226 * kInch, kInch, ""},
      {"5758.317mm", kInitialUnit, kTwoToThe30 + 30, 186468, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    std::int32_t lastUnit = c.unitBefore;
    EXPECT_EQ(parseDimension(cursor, lastUnit), c.value);
    EXPECT_EQ(lastUnit, c.unitAfter);
    EXPECT_STREQ(cursor, c.rest);
  }
}

TEST(ParseDimension, RefusesMissingDigitsAndTooLargeLengths) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", kUsageText},
      {".5in", kUsageText},
      {"-.5in", kUsageText},
      {"-in", kUsageText},
      {"--1in", kUsageText},
      {"+1in", kUsageText},
      {"16384.001pt", kOverflow},
      {"-16384.001pt", kOverflow},
      {"16385pt", kOverflow},
      {"227in", kOverflow},
      {"5758.318mm", kOverflow},
      // 2^30 can't be written in sp: the number itself is past parseNumber's bound.
      {"1073741824sp", kOverflow},
      {"1073741825sp", kOverflow},
      // Products that wrap to small values in 32 bits: 2^16 x 2^16, 1000000009 x 4736286.
      {"65536pt", kOverflow},
      {"1000000009in", kOverflow},
      {"1000000009", kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    std::int32_t lastUnit = kInitialUnit;
    EXPECT_THAT([&] { parseDimension(cursor, lastUnit); },
                ThrowsMessage<FatalError>(StrEq(c.message)));
  }
}

TEST(ScaleDimension, BoundsTheSumAtTwoToTheThirtyBeforeRounding) {
  struct Case {
    std::int32_t integer;
    std::int32_t numerator;
    std::int32_t denominator;
    std::int32_t unit;
    std::int32_t value;  // 0 with refused set
    bool refused = false;
  };
  const Case cases[] = {
      {kTwoToThe30, 0, 1, 1, kTwoToThe30},
      {kTwoToThe30 - 1, 0, 1, 1, kTwoToThe30 - 1},
      {kTwoToThe30 + 1, 0, 1, 1, 0, true},
      // 2^30 + 1/2 sp: the sum is 2^30, the rounded half lifts the result past it.
      {kTwoToThe30, 5, 10, 1, kTwoToThe30 + 1},
      {kTwoToThe30, 999, 1000, 1, kTwoToThe30 + 1},
      {16384, 1, 1000, kPoint, 0, true},
      {2, 0, 1, 0, 2 * kCm},  // unit 0: the last unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.integer << " + " << c.numerator << "/" << c.denominator << " of " << c.unit);
    std::int32_t lastUnit = kCm;
    if (c.refused) {
      EXPECT_THAT([&] { scaleDimension(c.integer, c.numerator, c.denominator, c.unit, lastUnit); },
                  ThrowsMessage<FatalError>(StrEq(kOverflow)));
    } else {
      EXPECT_EQ(scaleDimension(c.integer, c.numerator, c.denominator, c.unit, lastUnit), c.value);
    }
  }
}

// The unit carries across offsets and across -m options, but never from one run into another.
// Where a command line leaves it shows in one more pattern whose offsets name no unit.
TEST(ParseDimension, LastUnitCarriesThroughTheCommandLineOfOneRun) {
  struct Case {
    std::vector<std::string> options;
    std::int32_t hOffset;  // of the single item of the last -m
    std::int32_t vOffset;
    std::int32_t lastUnit;
  };
  const Case cases[] = {
      {{"-m", "1:0(2,1cm)"}, 2 * kInch, kCm, kCm},
      {{"-m", "1:0(1cm,2)"}, kCm, 2 * kCm, kCm},
      {{"-m", "1:0(1pt,2)", "-m", "1:0(1.5,1in)", "-m", "1:0(2,0)"}, 2 * kInch, 0, kInch},
      {{"-m", "1:0(1cm,0)", "-m", "1:0(3,-2)"}, 3 * kCm, -2 * kCm, kCm},
      // A new run starts in inches again, whatever the run before it ended with.
      {{"-m", "1:0(3,0)"}, 3 * kInch, 0, kInch},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& o : c.options) {
      trace += o + " ";
    }
    SCOPED_TRACE(trace);
    const test::Parsed parsed = test::parseOnly(c.options);
    ASSERT_EQ(parsed.failure, "");
    ASSERT_EQ(parsed.settings.pageSpecCount, 1);
    EXPECT_EQ(parsed.settings.pageSpecs[0].hOffset, c.hOffset);
    EXPECT_EQ(parsed.settings.pageSpecs[0].vOffset, c.vOffset);

    std::vector<std::string> more = c.options;
    more.emplace_back("-m1:0(1,-1)");
    const test::Parsed carried = test::parseOnly(more);
    ASSERT_EQ(carried.failure, "");
    EXPECT_EQ(carried.settings.pageSpecs[0].hOffset, c.lastUnit);
    EXPECT_EQ(carried.settings.pageSpecs[0].vOffset, -c.lastUnit);
  }
}

}  // namespace
}  // namespace folvex
