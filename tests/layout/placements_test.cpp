// The walk plan: what the page walks are told of a run's placements before the first is made.

#include "layout/placements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dvi_out/page_records.hpp"
#include "support/command_line.hpp"

namespace folvex {
namespace {

// The plan, read off the pages the placements give one at a time.
WalkPlan planByPlacing(const RunSettings& settings, std::int32_t total) {
  std::vector<std::int32_t> slots;
  Placements placements(settings, total);
  for (Placements::Placement p{}; placements.next(p);) {
    slots.push_back(p.slot);
  }
  WalkPlan plan;
  plan.uses.assign(static_cast<std::size_t>(total), 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::int32_t follows = i == 0 ? 0 : slots[i - 1] + 1;
    plan.colours = plan.colours || slots[i] != follows;
    std::uint8_t& uses = plan.uses[static_cast<std::size_t>(slots[i])];
    uses = static_cast<std::uint8_t>(std::min<int>(uses + 1, WalkPlan::kManyUses));
  }
  plan.firstSlot = slots.empty() ? -1 : slots.front();
  plan.lastSlot = slots.empty() ? -1 : *std::max_element(slots.begin(), slots.end());
  plan.forward = std::is_sorted(slots.begin(), slots.end());
  return plan;
}

// The usual run, every page once in order, is planned without placing each page; near it stand
// the runs that look like it and are not.
TEST(WalkPlanTest, NamesEveryPagePlacedHowOftenAndInWhatOrder) {
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"-n", "3"},
      {"-n", "0"},
      {"-n", "-99999999999"},
      {"-r", "-n", "-1"},
      {"-f", "2"},
      {"-l", "4"},
      {"-r"},
      {"-r", "-n", "3"},
      {"-r", "-l", "4"},
      {"-m", "1:-0(1in,0in)"},
      {"-m", "1:-1"},
      {"-x", "2"},
      {"-i", "3..5"},
      {"-m", "0(0in,0in)"},
      {"-m", "2:0"},
      {"-m", "2:1"},
      {"-m", "2:0,1(5.5in,0in)"},
      {"-m", "1:-0"},
      {"-m", "1:0,0(1in,0in)"},
      {"-m", "3:2,1,0"},
  };
  for (const std::int32_t total : {0, 1, 7, 300}) {
    for (const auto& args : runs) {
      std::vector<std::string> line = args;
      line.emplace_back("in.dvi");
      const test::Parsed parsed = test::parseOnly(line);
      ASSERT_EQ(parsed.failure, "");
      std::string what = std::to_string(total) + " pages:";
      for (const std::string& a : args) {
        what += " " + a;
      }
      SCOPED_TRACE(what);
      const WalkPlan want = planByPlacing(parsed.settings, total);
      const WalkPlan got = Placements(parsed.settings, total).plan();
      EXPECT_EQ(got.firstSlot, want.firstSlot);
      EXPECT_EQ(got.lastSlot, want.lastSlot);
      EXPECT_EQ(got.forward, want.forward);
      EXPECT_EQ(got.colours, want.colours);
      for (std::int32_t slot = 0; slot < total; ++slot) {
        EXPECT_EQ(got.usesOf(slot), want.usesOf(slot)) << "page " << slot + 1;
      }
    }
  }
}

}  // namespace
}  // namespace folvex
