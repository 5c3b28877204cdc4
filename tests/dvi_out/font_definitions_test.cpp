// The postamble's font definitions, read once before the pages: whole and byte for byte wherever
// the reader's blocks or windows end, through each way of reading, and copied later without
// moving the input.

#include "dvi_out/font_definitions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::FileReading;
using test::Sink;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr std::size_t kBlock = 16;  // smaller than any definition

// Font n has a name of n + 1 letters and, for odd n, an area: definitions of 17 to 75 bytes.
std::string name(int n) {
  return std::string(static_cast<std::size_t>(n + 1), static_cast<char>('a' + n % 26));
}
std::string area(int n) {
  return n % 2 == 1 ? std::string(static_cast<std::size_t>(n), 'd') : "";
}
std::uint32_t checksum(int n) {
  return 0x01020304U * static_cast<std::uint32_t>(n);
}

TEST(FontDefinitions, EveryDefinitionWholeWhereverBlocksEnd) {
  constexpr int kFontCount = 30;
  // Each comment length moves the postamble one byte against the blocks.
  for (std::size_t shift = 0; shift < kBlock; ++shift) {
    DviBuilder b;
    for (int n = 0; n < kFontCount; ++n) {
      b.defineFont(n, name(n), checksum(n), test::kTenPoints, test::kTenPoints, area(n));
    }
    b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(shift, 'c'))
        .bop({1})
        .eop();
    const test::DviFixture f = b.finish();
    const test::TempFile file = f.tempFile();
    for (const std::optional<FileReading> how : {std::optional<FileReading>(),
                                                 std::optional(FileReading::kRead),
                                                 std::optional(FileReading::kMapped)}) {
      SCOPED_TRACE("shift " + std::to_string(shift) + ", " +
                   (how ? test::readingName(*how) : "memory"));
      DviReader in = how ? test::openReader(file.path(), *how, kBlock) : DviReader(f.bytes());
      RunSettings settings = initSettings();
      const InputStructure input = readInputStructure(in, settings);
      const FontDefinitions fonts(input.fonts, in);
      in.seekInput(5);
      for (int n = kFontCount - 1; n >= 0; --n) {
        const Sink sink;
        {
          DviWriter out(sink.file(), false, 7);
          fonts.copyFontDef(out, n);
        }
        ASSERT_EQ(sink.contents(),
                  test::fontDefBytes(
                      1, n, name(n), checksum(n), test::kTenPoints, test::kTenPoints, area(n)))
            << "font " << n;
      }
      EXPECT_EQ(in.position(), 5);
      const Sink sink;
      DviWriter out(sink.file(), false);
      EXPECT_THAT(
          [&] { fonts.copyFontDef(out, kFontCount); },
          ThrowsMessage<FatalError>(StrEq("! font 30 is used but not defined in the postamble")));
    }
  }
}

}  // namespace
}  // namespace folvex
