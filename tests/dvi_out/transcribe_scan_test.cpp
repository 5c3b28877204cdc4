// Plain commands over the end of the reader's buffer, at every place in the 64-byte groups the
// page scan takes: a command there must leave the scan whole, not be copied from past the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/dvi_builder.hpp"
#include "support/single_page.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::expectSinglePageBody;

// A reader block of a few scan groups; the rules fill more than two of them, so that no window
// left by reading the postamble holds the page's start: the page is read from an aligned block
// that ends inside the set_rules.
constexpr std::size_t kReadBlock = 4 * 64;
constexpr std::size_t kRuleBytes = 2 * kReadBlock + 100;
constexpr std::size_t kWriteBuffer = 1000;

TEST(TranscribeScan, SetRulesOverTheBufferEndPassWhole) {
  // The comment moves the buffer end against the groups of 64; the set_chars move the 9-byte
  // set_rules against both, a third of the shifts for each comment length.
  for (std::size_t comment = 0; comment < 64; ++comment) {
    for (std::size_t chars = comment % 3; chars < 9; chars += 3) {
      SCOPED_TRACE("comment " + std::to_string(comment) + ", chars " + std::to_string(chars));
      Bytes body(chars, 'a');
      for (std::uint32_t r = 0; body.size() < kRuleBytes; ++r) {
        body.push_back(op::set_rule);
        for (int k = 0; k < 8; ++k) {
          body.push_back(
              static_cast<std::uint8_t>(0x80 + ((r + static_cast<std::uint32_t>(k)) & 0x7F)));
        }
      }
      DviBuilder b;
      b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(comment, 'c'))
          .bop({1})
          .raw(body)
          .eop();
      expectSinglePageBody(b.finish(), body, kReadBlock, kWriteBuffer);
    }
  }
}

}  // namespace
}  // namespace folvex
