// The page walk's stop mask and its walks against plain models written here from the format's
// table of command lengths: every byte value at every place in a block, every start and every
// end of random command streams, one walk at a time and several interleaved.

#include "dvi_out/page_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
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

// What a walk steps over, as in its contract, one command at a time: every font selection but a
// fnt1 of a font up to 63, every special that lies whole with the nine bytes from its text on.
struct Model {
  const CommandLengths* lengths = &commandLength;  // commandLengthWithDir: dir is two bytes

  // The end of the walk from from; at each command it steps over, seen(pos, length).
  template <class Seen>
  std::size_t run(const Bytes& bytes, std::size_t from, Seen&& seen) const {
    std::size_t pos = from;
    const std::size_t size = bytes.size();
    while (pos < size) {
      const std::uint8_t c = bytes[pos];
      std::size_t length = static_cast<std::size_t>((*lengths)[c]);
      if (c >= op::fnt_num_0 && c <= op::fnt_num_63) {
        length = 1;
      } else if (c == op::fnt1) {
        if (pos + 1 < size && bytes[pos + 1] > 63) {
          length = 2;
        }
      } else if (c >= op::xxx1 && c <= op::xxx4) {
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
      seen(pos, length);
      pos += length;
    }
    return size;
  }
  std::size_t run(const Bytes& bytes, std::size_t from) const {
    return run(bytes, from, [](std::size_t, std::size_t) {});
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
      const int text = uniform(0, kind < 93 ? 14 : k == 1 ? 255 : 300);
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
    SCOPED_TRACE(lengths.name);
    Model model;
    model.lengths = lengths.table;
    const PlainCommands plain(*lengths.table);
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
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

TEST(PlainRun, LongRunsAndSpecialsThatReachTheEnd) {
  const PlainCommands plain;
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
  const PlainCommands plain;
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
    const PlainCommands plain(*lengths.table);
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
  const PlainCommands plain;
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

TEST(PlainRun, StepsOverFontSelectionsButFnt1OfAFontFntNumSelects) {
  const Model model;
  const PlainCommands plain;
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t end;
  };
  const Case cases[] = {
      {"fnt_num of any font", {op::fnt_num_0 + 39, op::fnt_num_0, 'a'}, 3},
      {"fnt_num_63", {op::fnt_num_0 + 63, 'a'}, 2},
      {"fnt1 of a font up to 63: it comes out as fnt_num", {'a', op::fnt1, 63}, 1},
      {"fnt1 5", {op::fnt1, 5, 'a'}, 0},
      {"fnt1 64", {op::fnt1, 64, 'a'}, 3},
      {"fnt1 255", {op::fnt1, 255, 'a'}, 3},
      {"fnt1 cut by the end", {'a', op::fnt1}, 1},
      {"fnt2 of any font: a command of fixed length", {op::fnt2, 1, 44, 'a'}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model.run(c.bytes, 0), c.end);
    EXPECT_EQ(plainRun(c.bytes, 0, plain), c.end);
  }
}

// What walks note, run after run of one page's walk: the fonts selected, by fnt_num and by fnt1,
// and the specials with the length of their heads, for the walks that note them, beside walks
// that do not; and, walked on their own, where each font is first selected.
TEST(PlainRunsNoting, NotesFontsAndSpecialsBesideWalksThatDoNot) {
  const Model model;
  const PlainCommands plain;
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const Bytes bytes = randomCommands(seed + 1000, 3000);
    std::mt19937 rng(seed);
    // Up to four walks side by side, each run as often as it stops, as a page's walk goes on
    // past what it stops at.
    const std::size_t ways = seed % 4 + 1;
    std::vector<std::size_t> at(ways);
    std::vector<WalkNotes> notes(ways);
    std::vector<SpecialList> specials(ways);
    std::vector<FontSet> wantFonts(ways);
    std::vector<std::vector<std::tuple<std::size_t, std::size_t, int>>> wantSpecials(ways);
    for (std::size_t k = 0; k < ways; ++k) {
      at[k] = rng() % bytes.size();
      if ((seed + k) % 3 != 0) {
        notes[k].specials = &specials[k];
      }
    }
    for (int run = 0; run < 6; ++run) {
      std::vector<std::size_t> want(ways);
      for (std::size_t k = 0; k < ways; ++k) {
        want[k] = model.run(bytes, at[k], [&](std::size_t pos, std::size_t length) {
          const std::uint8_t c = bytes[pos];
          if (c >= op::fnt_num_0 && c <= op::fnt_num_63) {
            wantFonts[k].add(c - op::fnt_num_0);
          } else if (c == op::fnt1) {
            wantFonts[k].add(bytes[pos + 1]);
          } else if (c >= op::xxx1 && c <= op::xxx4 && notes[k].specials != nullptr) {
            wantSpecials[k].emplace_back(pos, length, c - op::xxx1 + 2);
          }
        });
      }
      std::vector<WalkNotes*> pointers;
      for (WalkNotes& n : notes) {
        pointers.push_back(&n);
      }
      plainRunsNoting(bytes, at, plain, pointers);
      ASSERT_EQ(at, want) << "seed " << seed << ", run " << run;
      for (std::size_t k = 0; k < ways; ++k) {
        FontSet got;
        got.words = notes[k].fnt1Fonts;
        got.words[0] |= notes[k].fonts;
        ASSERT_EQ(got, wantFonts[k]) << "seed " << seed << ", run " << run << ", walk " << k;
        std::vector<std::tuple<std::size_t, std::size_t, int>> gotSpecials;
        if (notes[k].specials != nullptr) {
          const SpecialList& list = *notes[k].specials;
          for (std::size_t n = 0; n < list.count(); ++n) {
            gotSpecials.emplace_back(list[n].at, list[n].length, list[n].head);
          }
        }
        ASSERT_EQ(gotSpecials, wantSpecials[k])
            << "seed " << seed << ", run " << run << ", walk " << k;
        // On past the command the walk stopped at, as the page's walk goes on: one byte on.
        at[k] = std::min(at[k] + 1, bytes.size() - 1);
      }
    }
    // Where each font is first selected, from the first start on, run after run.
    std::vector<FontSelection> selections;
    SelectionNotes selecting;
    selecting.selections = &selections;
    std::vector<std::pair<std::size_t, int>> wantFirsts;
    std::vector<bool> seen(256, false);
    for (std::size_t from = rng() % bytes.size(), run = 0; run < 6 && from < bytes.size(); ++run) {
      const std::size_t end = model.run(bytes, from, [&](std::size_t pos, std::size_t) {
        const std::uint8_t c = bytes[pos];
        if ((c >= op::fnt_num_0 && c <= op::fnt_num_63) || c == op::fnt1) {
          const int font = c == op::fnt1 ? bytes[pos + 1] : c - op::fnt_num_0;
          if (!seen[static_cast<std::size_t>(font)]) {
            seen[static_cast<std::size_t>(font)] = true;
            wantFirsts.emplace_back(pos, font);
          }
        }
      });
      ASSERT_EQ(plainRunSelecting(bytes, from, plain, selecting), end);
      std::vector<std::pair<std::size_t, int>> got;
      for (const FontSelection& f : selections) {
        got.emplace_back(f.at, f.font);
      }
      ASSERT_EQ(got, wantFirsts) << "seed " << seed << ", run " << run;
      from = end + 1;
    }
  }
}

TEST(PlainRuns, InterleavedWalksEachEndWhereTheirOwnWalkEnds) {
  const Model model;
  const PlainCommands plain;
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
