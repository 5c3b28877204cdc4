#include "support/single_page.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/driver.hpp"

namespace folvex::test {
namespace {

// The 14 copied preamble bytes, the 14-byte comment, a 45-byte bop and the push.
constexpr std::size_t kBodyInOutput = 14 + 14 + 45 + 1;

}  // namespace

void expectSinglePageBody(const DviFixture& input, const Bytes& body) {
  const TempFile in = input.tempFile();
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
  const Bytes copied(written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput),
                     written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput + body.size()));
  ASSERT_TRUE(copied == body);
  EXPECT_EQ(written[kBodyInOutput + body.size()], op::pop);
  EXPECT_EQ(written[kBodyInOutput + body.size() + 1], op::eop);
}

}  // namespace folvex::test
