// The page walk's stop mask and its walks against plain models written here from the format's
// table of command lengths: every byte value at every place in a block, every start and every
// end of random command streams, one walk at a time and several interleaved.

#include "dvi_out/page_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"

namespace folvex {
namespace {

using test::appendFixedLengthCommand;
using test::Bytes;
using test::concat;

// The bytes a walk must look at when a command starts there: every opcode from 128 up whose
// command is not one byte long.
bool isStop(std::uint8_t b) {
  return b >= 128 && commandLength[b] != 1;
}

std::uint64_t modelMask(const std::uint8_t* bytes) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    mask |= std::uint64_t{isStop(bytes[k])} << k;
  }
  return mask;
}

TEST(StopMask, MarksEveryByteValueAtEveryPlace) {
  for (int value = 0; value < 256; ++value) {
    for (int place = 0; place < 64; ++place) {
      std::uint8_t block[64] = {};
      block[place] = static_cast<std::uint8_t>(value);
      const std::uint64_t want = modelMask(block);
      ASSERT_EQ(stopMask(block), want) << "byte " << value << " at " << place;
      ASSERT_EQ(stopMaskBytewise(block), want) << "byte " << value << " at " << place;
    }
  }
}

TEST(StopMask, TheVectorAndTheBytewiseMasksAgreeOnRandomBlocks) {
  std::mt19937 rng(7);
  // Mostly bytes from 128 up, so that neighbours of each kind meet in every 16-byte lane.
  std::uniform_int_distribution<int> high(120, 255);
  for (int n = 0; n < 20000; ++n) {
    std::uint8_t block[64];
    for (std::uint8_t& b : block) {
      b = static_cast<std::uint8_t>(n % 2 == 0 ? high(rng) : static_cast<int>(rng() & 0xFF));
    }
    ASSERT_EQ(stopMask(block), stopMaskBytewise(block)) << "block " << n;
    ASSERT_EQ(stopMask(block), modelMask(block)) << "block " << n;
  }
}

// What copies across unchanged, as in the walk's contract, one command at a time.
struct Model {
  bool specials = true;
  std::vector<bool> written = std::vector<bool>(256, false);
  const CommandLengths* lengths = &commandLength;  // commandLengthWithDir: dir is two bytes

  std::size_t run(const Bytes& bytes, std::size_t from) const {
    std::size_t pos = from;
    const std::size_t size = bytes.size();
    while (pos < size) {
      const std::uint8_t c = bytes[pos];
      std::size_t length = static_cast<std::size_t>((*lengths)[c]);
      if (c >= op::fnt_num_0 && c <= op::fnt_num_63 && written[c - op::fnt_num_0]) {
        length = 1;
      } else if (c == op::fnt1) {
        if (pos + 1 < size && bytes[pos + 1] > 63 && written[bytes[pos + 1]]) {
          length = 2;
        }
      } else if (c >= op::xxx1 && c <= op::xxx4 && specials) {
        const std::size_t k = c - op::xxx1 + 1u;
        if (pos + 1 + k > size) {
          return pos;
        }
        std::uint64_t text = 0;
        for (std::size_t i = 0; i < k; ++i) {
          text = text * 256 + bytes[pos + 1 + i];
        }
        // The nine bytes of the landscape test must be there as well.
        if (pos + 1 + k + std::max<std::uint64_t>(text, 9) > size) {
          return pos;
        }
        length = 1 + k + static_cast<std::size_t>(text);
      }
      if (length == 0 || pos + length > size) {
        return pos;
      }
      pos += length;
    }
    return size;
  }
};

// A stream of commands of every kind, with parameters of any value, specials of lengths near
// the nine bytes of the landscape test, and now and then a byte that stops a walk.
Bytes randomCommands(std::uint32_t seed, std::size_t length) {
  std::mt19937 rng(seed);
  const auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  Bytes bytes;
  while (bytes.size() < length) {
    const int kind = uniform(0, 99);
    if (kind < 40) {
      for (int n = uniform(1, 70); n > 0; --n) {
        bytes.push_back(static_cast<std::uint8_t>(uniform(0, 127)));
      }
    } else if (kind < 70) {
      appendFixedLengthCommand(rng, bytes);
    } else if (kind < 80) {
      bytes.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + uniform(0, 63)));
    } else if (kind < 84) {
      // Often a font next to the last one fnt_num can select.
      bytes.push_back(op::fnt1);
      bytes.push_back(static_cast<std::uint8_t>(kind < 82 ? uniform(0, 255) : uniform(62, 65)));
    } else if (kind < 95) {
      const int k = kind < 92 ? 1 : uniform(1, 4);
      const int text = uniform(0, kind < 93 ? 14 : 300);
      bytes.push_back(static_cast<std::uint8_t>(op::xxx1 + k - 1));
      const Bytes count = test::bigEndian(text, k);
      bytes.insert(bytes.end(), count.begin(), count.end());
      for (int n = 0; n < text; ++n) {
        bytes.push_back(static_cast<std::uint8_t>(uniform(0, 255)));
      }
    } else {
      constexpr std::uint8_t kStoppers[] = {op::eop, op::bop, op::fnt_def1, op::pre, 250, 255};
      bytes.push_back(kStoppers[uniform(0, 5)]);
    }
  }
  bytes.resize(length);
  return bytes;
}

// The walk's tables, as a run holds them: the fonts written, and what copies across.
struct Walk {
  explicit Walk(bool specials, const CommandLengths& lengths = commandLength)
      : plain(specials, fonts, lengths) {}
  void addFont(int font) {
    fonts.add(static_cast<unsigned>(font));
    plain.addFont(font);
  }
  WrittenFonts fonts;
  PlainCommands plain;
};

// The walk's tables for a model: fonts below 40, 63 and 64 (on both sides of the last one
// fnt_num can select) and every other font above 100 are defined.
void setUp(Model& model, Walk& walk) {
  for (int font = 0; font < 256; ++font) {
    if (font < 40 || font == 63 || font == 64 || (font > 100 && font % 2 == 0)) {
      model.written[static_cast<std::size_t>(font)] = true;
      walk.addFont(font);
    }
  }
}

// A file whose trailer says 3 has pTeX's dir as one more command of fixed length; the random
// streams hold it among the bytes that stop a walk.
struct Lengths {
  const char* name;
  const CommandLengths* table;
};
constexpr Lengths kLengths[] = {{"TeX's commands", &commandLength},
                                {"with dir", &commandLengthWithDir}};

TEST(PlainRun, MatchesTheModelFromEveryStartAndForEveryEnd) {
  for (const Lengths& lengths : kLengths) {
    for (const bool specials : {true, false}) {
      SCOPED_TRACE(std::string(lengths.name) +
                   (specials ? ", specials copy across" : ", specials looked at"));
      Model model;
      model.specials = specials;
      model.lengths = lengths.table;
      Walk walk(specials, *lengths.table);
      setUp(model, walk);
      const PlainCommands& plain = walk.plain;
      for (std::uint32_t seed = 0; seed < 6; ++seed) {
        const Bytes all = randomCommands(seed, 700);
        // Every end up to the whole stream moves the end of the bytes and of the walk's safe
        // zone against the commands and the 64-byte blocks.
        for (std::size_t size = 0; size <= all.size(); size += seed % 2 == 0 ? 1U : 7U) {
          const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
          for (std::size_t from = 0; from < size; ++from) {
            ASSERT_EQ(plainRun(bytes, from, plain), model.run(bytes, from))
                << "seed " << seed << ", size " << size << ", from " << from;
          }
        }
      }
    }
  }
}

TEST(PlainRun, LongRunsAndSpecialsThatReachTheEnd) {
  const Walk walk(true);
  const PlainCommands& plain = walk.plain;
  const Model model;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes chars(5000, 'a');
  Bytes special = {op::xxx1, 3, 'a', 'b', 'c'};
  Bytes longSpecial = {op::xxx4, 0, 0, 4, 0};
  longSpecial.resize(longSpecial.size() + 1024, 'x');
  const Case cases[] = {
      {"5000 set_chars, no stop at all", chars},
      {"one-byte commands from 128 up only", Bytes(3000, op::push)},
      {"a special whose nine test bytes run past the end", special},
      {"a special with two bytes after it", concat({special, {'d', 'e', 'f', 'g'}})},
      {"a special with its nine bytes exactly", concat({special, Bytes(6, 'z')})},
      {"an xxx4 of 1024 bytes, whole", longSpecial},
      {"an xxx4 of 1024 bytes, cut", Bytes(longSpecial.begin(), longSpecial.end() - 1)},
      {"an xxx4 whose length is 2^32 - 1", {op::xxx4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
      {"set_rule cut by the end", {'a', op::set_rule, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plainRun(c.bytes, 0, plain), model.run(c.bytes, 0));
  }
}

TEST(PlainRun, EndsOnEitherSideOfTheBlocksAWalkHasMasked) {
  // A walk masks the 64 bytes from its start, then 512 at a time from a 64-byte boundary: a run
  // of one-byte commands, and the command after it, meet every such edge at every start.
  const Walk walk(true);
  const PlainCommands& plain = walk.plain;
  const Model model;
  const Bytes enders[] = {
      {op::eop},
      {op::down1 + 2, 1, 2, 3, op::eop},
      {'a', op::eop},
      {op::push, op::eop},
      {op::xxx1, 2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, op::eop},
  };
  for (const std::uint8_t fill : {std::uint8_t{'a'}, std::uint8_t{op::push}}) {
    for (const Bytes& ender : enders) {
      for (std::size_t from = 0; from < 64; ++from) {
        for (std::size_t n = 0; n < 64 + 512 + 70; ++n) {
          // What lies before the start stops any walk that would look at it.
          const Bytes bytes = concat({Bytes(from, op::eop), Bytes(n, fill), ender, Bytes(3, 'a')});
          ASSERT_EQ(plainRun(bytes, from, plain), model.run(bytes, from))
              << "fill " << int{fill} << ", ender " << int{ender[0]} << ", from " << from
              << ", run " << n;
        }
      }
    }
  }
}

// dir, in a file that uses it, is stepped over wherever it lies: on the last byte of the 64 a walk
// masks first or of a later block (its direction byte in the next one), right after them, and
// at every distance from the end of the bytes up to past the walk's safe margin, including cut
// by the end. Its direction byte may be anything, also a byte that stops a walk. Elsewhere the
// walk stops at it.
TEST(PlainRun, DirAtTheBlockEdgesAndNearTheEnd) {
  for (const Lengths& lengths : kLengths) {
    SCOPED_TRACE(lengths.name);
    Model model;
    model.lengths = lengths.table;
    const Walk walk(true, *lengths.table);
    const PlainCommands& plain = walk.plain;
    for (const std::uint8_t direction : {std::uint8_t{1}, std::uint8_t{op::eop}}) {
      const Bytes dir = {op::dir, direction};
      // From a start at 0 and at 5, dir at every place up to the second block of 512 bytes.
      for (const std::size_t from : {std::size_t{0}, std::size_t{5}}) {
        for (std::size_t at = from; at < from + 64 + 2 * 512 + 3; ++at) {
          const Bytes bytes = concat(
              {Bytes(from, op::eop), Bytes(at - from, 'a'), dir, Bytes(400, 'a'), {op::eop}});
          const std::size_t end = plainRun(bytes, from, plain);
          ASSERT_EQ(end, model.run(bytes, from)) << "dir at " << at << ", from " << from;
          ASSERT_EQ(end, lengths.table == &commandLength ? at : bytes.size() - 1)
              << "dir at " << at << ", from " << from;
        }
      }
      // Near the end: bytes that end 0 to 300 bytes after the dir; the safe margin is 266.
      const Bytes all = concat({Bytes(700, 'a'), dir, Bytes(300, 'a')});
      for (std::size_t size = 700; size <= all.size(); ++size) {
        const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
        for (const std::size_t from : {std::size_t{0}, std::size_t{640}, std::size_t{699}}) {
          ASSERT_EQ(plainRun(bytes, from, plain), model.run(bytes, from))
              << "size " << size << ", from " << from;
        }
      }
      // Several walks side by side, each meeting dir at another edge.
      const Bytes page = concat(
          {Bytes(63, 'a'), dir, Bytes(574, 'a'), dir, Bytes(300, 'a'), {op::eop}, Bytes(300, 'a')});
      std::vector<std::size_t> at = {0, 1, 62, 63, 64, 600, 637, 638};
      std::vector<std::size_t> want;
      for (const std::size_t a : at) {
        want.push_back(model.run(page, a));
      }
      plainRuns(page, at, plain);
      EXPECT_EQ(at, want);
    }
  }
}

TEST(PlainRun, LongSpecialsNearTheEndStopTheWalkUnlessWhole) {
  // An xxx1 can reach 257 bytes past the block in which a walk meets it; cut anywhere, from a
  // start at any distance before it, the walk steps over it only when it lies whole.
  const Walk walk(true);
  const PlainCommands& plain = walk.plain;
  const Model model;
  for (const int text : {9, 200, 255}) {
    Bytes special = {op::xxx1, static_cast<std::uint8_t>(text)};
    special.resize(special.size() + static_cast<std::size_t>(text), 'x');
    const Bytes all = concat({Bytes(300, 'a'), special, Bytes(12, 'a'), {op::eop}});
    for (std::size_t size = 300; size <= all.size(); ++size) {
      const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
      for (std::size_t from = 300 - 70; from <= 300; from += 7) {
        ASSERT_EQ(plainRun(bytes, from, plain), model.run(bytes, from))
            << "text " << text << ", size " << size << ", from " << from;
      }
    }
  }
}

TEST(PlainRun, FontSelectionsCopyAcrossOnlyOnceDefinedAndAsTheyCameIn) {
  Model model;
  Walk walk(true);
  setUp(model, walk);
  const PlainCommands& plain = walk.plain;
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t end;
  };
  const Case cases[] = {
      {"fnt_num of a defined font", {op::fnt_num_0 + 39, 'a'}, 2},
      {"fnt_num of a font not defined", {'a', op::fnt_num_0 + 40, 'a'}, 1},
      {"fnt_num_63, defined", {op::fnt_num_0 + 63, 'a'}, 2},
      {"fnt1 of a defined font up to 63: it comes out as fnt_num", {'a', op::fnt1, 63}, 1},
      {"fnt1 5, defined", {op::fnt1, 5, 'a'}, 0},
      {"fnt1 of defined font 64", {op::fnt1, 64, 'a'}, 3},
      {"fnt1 of font 65, not defined", {op::fnt1, 65, 'a'}, 0},
      {"fnt1 cut by the end", {'a', op::fnt1}, 1},
      {"fnt2 of any font: a command of fixed length", {op::fnt2, 1, 44, 'a'}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model.run(c.bytes, 0), c.end);
    EXPECT_EQ(plainRun(c.bytes, 0, plain), c.end);
  }
}

TEST(PlainRuns, InterleavedWalksEachEndWhereTheirOwnWalkEnds) {
  Model model;
  Walk walk(true);
  setUp(model, walk);
  const PlainCommands& plain = walk.plain;
  const Bytes bytes = randomCommands(99, 20000);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    // One to nine walks, some starting at the same place, in any order.
    std::vector<std::size_t> at(static_cast<std::size_t>(round % 9 + 1));
    for (std::size_t& a : at) {
      a = rng() % (bytes.size() + 2);
    }
    at[0] = at.back();
    std::vector<std::size_t> want;
    for (const std::size_t a : at) {
      want.push_back(a >= bytes.size() ? bytes.size() : model.run(bytes, a));
    }
    plainRuns(bytes, at, plain);
    ASSERT_EQ(at, want) << "round " << round;
  }
}

}  // namespace
}  // namespace folvex
