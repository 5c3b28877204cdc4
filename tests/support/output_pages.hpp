// The pages of an output that folvex wrote from a built file, for tests that look at what heads
// a page and what starts each placed page.

#ifndef FOLVEX_TESTS_SUPPORT_OUTPUT_PAGES_HPP_
#define FOLVEX_TESTS_SUPPORT_OUTPUT_PAGES_HPP_

#include <ostream>
#include <vector>

#include "support/dvi_builder.hpp"

namespace folvex::test {

// An output page: the bytes before its first placement, and what follows each placement's push
// and offsets up to its pop.
struct OutputPage {
  Bytes head;
  std::vector<Bytes> placed;
  bool operator==(const OutputPage&) const = default;
};

void PrintTo(const OutputPage& p, std::ostream* os);

// Splits an output made of set_char, xxx1, xxx4, push, pop and the offsets in front of a placed
// page into its pages; a page cut short ends the list, and any other command fails the test.
std::vector<OutputPage> outputPages(const Bytes& out);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_OUTPUT_PAGES_HPP_
