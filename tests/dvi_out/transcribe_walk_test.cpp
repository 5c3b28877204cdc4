// The walk over a page's commands on long, irregular pages read from a file: runs of set_char of
// every length, parameters holding any byte, font selections mixed in, and reader refills
// falling at every kind of place. The expected output is built alongside the input, command by
// command, without the program's length table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/single_page.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::expectSinglePageBody;
using test::fontDefBytes;

constexpr int kNumberedFonts = 64;  // fnt_num_0..fnt_num_63
constexpr int kFnt1Fonts = 6;       // 64..69, selected with fnt1
constexpr std::size_t kPageBytes = std::size_t{64} << 10;
// Buffers far smaller than the page, and of sizes prime to each other and to the scan's groups.
constexpr std::size_t kReadBlock = 1021;
constexpr std::size_t kWriteBuffer = 4099;

std::string fontName(int n) {
  return "f" + std::string(static_cast<std::size_t>(n % 7), 'x') + std::to_string(n);
}

Bytes def(int n) {
  return fontDefBytes(1,
                      n,
                      fontName(n),
                      static_cast<std::uint32_t>(n) * 0x01010101U,
                      test::kTenPoints,
                      test::kTenPoints,
                      n % 3 == 0 ? "tfm/" : "");
}

// One page of pseudo-random commands, and what its body must become in the output.
struct RandomPage {
  Bytes input;
  Bytes expected;
};

RandomPage randomPage(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  RandomPage page;
  std::vector<bool> defined(kNumberedFonts + kFnt1Fonts, false);
  const auto both = [&page](std::initializer_list<int> bytes) {
    for (const int b : bytes) {
      page.input.push_back(static_cast<std::uint8_t>(b));
      page.expected.push_back(static_cast<std::uint8_t>(b));
    }
  };
  const auto param = [&](int width) {
    for (int k = 0; k < width; ++k) {
      both({uniform(0, 255)});
    }
  };
  const auto select = [&](int font, std::initializer_list<int> command) {
    if (!defined[static_cast<std::size_t>(font)]) {
      const Bytes d = def(font);
      page.expected.insert(page.expected.end(), d.begin(), d.end());
      defined[static_cast<std::size_t>(font)] = true;
    }
    both(command);
  };
  while (page.input.size() < kPageBytes) {
    const int kind = uniform(0, 99);
    if (kind < 45) {
      for (int n = uniform(0, 24); n > 0; --n) {
        both({uniform(0, 127)});
      }
    } else if (kind < 75) {
      // A move or a set/put by code, 1 to 4 parameter bytes: set1, put1, right1, w1, x1,
      // down1, y1, z1 and fnt2..fnt4 (fnt2 takes 2 to 4).
      constexpr int kFirsts[] = {op::set1,
                                 op::put1,
                                 op::right1,
                                 op::w0 + 1,
                                 op::x0 + 1,
                                 op::down1,
                                 op::y0 + 1,
                                 op::z0 + 1};
      const int width = uniform(1, 4);
      both({kFirsts[uniform(0, 7)] + width - 1});
      param(width);
    } else if (kind < 80) {
      both({uniform(0, 1) == 0 ? op::set_rule : op::put_rule});
      param(8);
    } else if (kind < 84) {
      const int width = uniform(2, 4);
      both({op::fnt1 + width - 1});
      param(width);
    } else if (kind < 90) {
      constexpr int kOneByte[] = {op::nop, op::push, op::pop, op::w0, op::x0, op::y0, op::z0};
      both({kOneByte[uniform(0, 6)]});
    } else if (kind < 97) {
      const int font = uniform(0, kNumberedFonts - 1);
      select(font, {op::fnt_num_0 + font});
    } else if (kind < 98) {
      const int font = uniform(kNumberedFonts, kNumberedFonts + kFnt1Fonts - 1);
      select(font, {op::fnt1, font});
    } else if (kind < 99) {
      const int length = uniform(0, 30);
      both({op::xxx1, length});
      param(length);
    } else {
      // An in-page definition is dropped; the postamble's comes before the first selection.
      const Bytes d = fontDefBytes(1, uniform(0, 255), "inpage", 7, 8, 9);
      page.input.insert(page.input.end(), d.begin(), d.end());
    }
  }
  return page;
}

TEST(TranscribeWalk, RandomPagesAcrossRefillsComeOutCommandForCommand) {
  // Each shift moves the page against the reader's block boundaries and against 8-byte words.
  for (std::uint32_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const RandomPage page = randomPage(1000 + shift);
    DviBuilder b;
    for (int n = 0; n < kNumberedFonts + kFnt1Fonts; ++n) {
      b.defineFont(n,
                   fontName(n),
                   static_cast<std::uint32_t>(n) * 0x01010101U,
                   test::kTenPoints,
                   test::kTenPoints,
                   n % 3 == 0 ? "tfm/" : "");
    }
    b.preamble(test::kDefaultNum, test::kDefaultDen, test::kDefaultMag, std::string(shift, 'c'))
        .bop({1})
        .raw(page.input)
        .eop();
    expectSinglePageBody(b.finish(), page.expected, kReadBlock, kWriteBuffer);
  }
}

}  // namespace
}  // namespace folvex
