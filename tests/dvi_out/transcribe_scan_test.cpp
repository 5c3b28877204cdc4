// Plain commands over the end of the reader's buffer, at every place in the 64-byte groups the
// page scan takes: a command there must leave the scan whole, not be copied from past the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/driver.hpp"
#include "support/dvi_builder.hpp"

namespace folvex {
namespace {

using testing::Bytes;
using testing::DviBuilder;
using testing::TempFile;
namespace top = testing::op;

// More than two 64 KiB reader blocks, so that no window left by reading the postamble holds the
// page's start: the page is read from an aligned block that ends inside the set_rules.
constexpr std::size_t kRuleBytes = std::size_t{66} << 10;
// Output: the 14 fixed preamble bytes, the 14-byte comment, a 45-byte bop and a push.
constexpr std::size_t kBodyInOutput = 14 + 14 + 45 + 1;

TEST(TranscribeScan, SetRulesOverTheBufferEndPassWhole) {
  // The comment moves the buffer end against the groups of 64; the set_chars move the 9-byte
  // set_rules against both, a third of the shifts for each comment length.
  for (std::size_t comment = 0; comment < 64; ++comment) {
    for (std::size_t chars = comment % 3; chars < 9; chars += 3) {
      SCOPED_TRACE("comment " + std::to_string(comment) + ", chars " + std::to_string(chars));
      Bytes body(chars, 'a');
      for (std::uint32_t r = 0; body.size() < kRuleBytes; ++r) {
        body.push_back(top::kSetRule);
        for (int k = 0; k < 8; ++k) {
          body.push_back(
              static_cast<std::uint8_t>(0x80 + ((r + static_cast<std::uint32_t>(k)) & 0x7F)));
        }
      }
      DviBuilder b;
      b.preamble(testing::kDefaultNum,
                 testing::kDefaultDen,
                 testing::kDefaultMag,
                 std::string(comment, 'c'))
          .bop({1})
          .raw(body)
          .eop();
      const TempFile in = b.finish().tempFile();
      const TempFile out;
      std::FILE* err = std::tmpfile();
      ASSERT_NE(err, nullptr);
      const std::string inName = in.path().string();
      const std::string outName = out.path().string();
      const char* argv[] = {"folvex", "-q", inName.c_str(), outName.c_str()};
      const int status = runMain(4, argv, stdout, err);
      std::fclose(err);
      ASSERT_EQ(status, 0);

      const Bytes written = out.read();
      ASSERT_GT(written.size(), kBodyInOutput + body.size() + 2);
      const Bytes copied(
          written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput),
          written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput + body.size()));
      ASSERT_TRUE(copied == body);  // no dump of 140 KiB on failure
      EXPECT_EQ(written[kBodyInOutput + body.size()], top::kPop);
      EXPECT_EQ(written[kBodyInOutput + body.size() + 1], top::kEop);
    }
  }
}

}  // namespace
}  // namespace folvex
