/*
 * Reduces each page's colour specials to a net change, applies these in page order to build a
 * table of states, and writes the specials that lead from one state to another. scanTo drives the
 * first part as far as a lookup needs: mayHoldColours can end the search early, scanPages gathers
 * the changes, in threads where the input is in memory, and apply records them as stack nodes and
 * colour positions. Those tables only grow, so a state handed out earlier keeps its meaning.
 * writeDifference compares two states by their texts, not their indices.
 */
#include "dvi_out/colour_states.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "dvi_in/dvi_format.hpp"
#include "dvi_out/colour_specials.hpp"
#include "dvi_out/special_scan.hpp"
#include "os/threads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace folvex {
namespace {

constexpr std::string_view kDefaultGlobal = "Black";
constexpr std::string_view kNoBackground = "gray 1";

constexpr std::string_view kColor = "color";
constexpr std::string_view kBackground = "background";

bool hasWordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  for (const std::string_view word : {kColor, kBackground}) {
    if (bytes.size() - at >= word.size() &&
        std::memcmp(bytes.data() + at, word.data(), word.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Whether bytes hold the text of any colour special: every one has "color" or "background" in
// it. Where they hold neither, no page there changes a state. Both are looked for in one pass,
// sixteen places at a time by their first and last letters, which text seldom has that far
// apart; only where both match are the words compared.
bool mayHoldColours(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  const auto eq = [](const std::uint8_t* p, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(c));
  };
  // A step tests sixteen places and looks up to 9 bytes past each, so 25 bytes from at must exist.
  // Of 100 bytes, the steps start at 0, 16, 32, 48 and 64, and the plain loop below takes 80 to
  // 99.
  constexpr std::size_t kReach = kBackground.size() - 1 + 16;
  for (; size >= kReach && at <= size - kReach; at += 16) {
    const __m128i color = _mm_and_si128(eq(b + at, 'c'), eq(b + at + 4, 'r'));
    const __m128i background = _mm_and_si128(eq(b + at, 'b'), eq(b + at + 9, 'd'));
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(color, background))); m != 0;
         m &= m - 1) {
      if (hasWordAt(bytes, at + static_cast<std::size_t>(std::countr_zero(m)))) {
        return true;
      }
    }
  }
#endif
  for (; at < size; ++at) {
    if ((b[at] == 'c' || b[at] == 'b') && hasWordAt(bytes, at)) {
      return true;
    }
  }
  return false;
}

// Adds a page's colour special, whose text starts at the input position text, to what the page
// does so far.
void take(ColourStates::PageColours& p, std::int64_t text, std::span<const std::uint8_t> bytes) {
  const ColourSpecial c = readColourSpecial(bytes);
  const ColourStates::Colour colour{text + static_cast<std::int64_t>(c.spec),
                                    static_cast<std::uint32_t>(c.length)};
  switch (c.kind) {
    case ColourSpecial::kPush:
      p.pushes.push_back(colour);
      break;
    case ColourSpecial::kPop:
      // A pop takes the page's own last push first and only then counts against the stack the page
      // started with: push, pop, pop leaves no push and pops at 1. After a global colour that
      // stack is gone, so nothing is counted.
      if (!p.pushes.empty()) {
        p.pushes.pop_back();
      } else if (!p.reset) {
        ++p.pops;  // on an empty stack, dvips's pop does nothing
      }
      break;
    case ColourSpecial::kGlobal:
      p.reset = true;
      p.global = colour;
      p.pushes.clear();
      p.pops = 0;
      break;
    case ColourSpecial::kBackground:
      p.hasBackground = true;
      p.background = colour;
      break;
    case ColourSpecial::kNone:
      break;
  }
}

}  // namespace

ColourStates::ColourStates(DviReader& in, const PageDirectory& pages, const PageRules& rules,
                           ColourScanLimits limits)
    : in_(in), pages_(pages), rules_(rules), limits_(limits) {}

ColourStates::PageColours ColourStates::readPage(std::int32_t page) const {
  PageColours p;
  p.page = page;
  const std::int64_t body =
      std::int64_t{pages_.bopPositions[static_cast<std::size_t>(page)]} + kBopLength;
  scanPageSpecials(in_,
                   body,
                   rules_.scanView(),
                   rules_.lengths(),
                   [&p](std::int64_t pos, std::size_t length, std::span<const std::uint8_t> text) {
                     // The text ends the command, so the difference is what stands before it: 2
                     // bytes for an xxx1, its opcode and its length.
                     take(p, pos + static_cast<std::int64_t>(length - text.size()), text);
                   });
  return p;
}

std::vector<ColourStates::PageColours> ColourStates::scanPages(std::int32_t first,
                                                               std::int32_t last) {
  std::vector<PageColours> changing;
  // Asked for once: where the input is a file, each ask looks at its length.
  const std::span<const std::uint8_t> whole = in_.inMemory();
  // Room for every page is made before a thread starts, because all the threads note their pages
  // in the one ends_.
  if (!whole.empty()) {
    ends_.makeRoom(pages_.totalPages);
    walked_ = last;
  }
  const auto serially = [&](std::int32_t from, std::int32_t to, std::vector<PageColours>& into) {
    if (whole.empty()) {
      for (std::int32_t page = from; page < to; ++page) {
        if (PageColours p = readPage(page); p.changes()) {
          into.push_back(std::move(p));
        }
      }
      return;
    }
    // In memory, a few pages at a time, walked side by side.
    std::array<std::size_t, kWalkWays> starts{};
    std::array<PageColours, kWalkWays> of;
    std::array<WalkedToEop, kWalkWays> walked;
    for (std::int32_t page = from; page < to; page += static_cast<std::int32_t>(kWalkWays)) {
      const auto ways = std::min<std::size_t>(kWalkWays, static_cast<std::size_t>(to - page));
      for (std::size_t k = 0; k < ways; ++k) {
        // Made anew each round, as the round before may have moved its contents out.
        of[k] = PageColours{};
        of[k].page = page + static_cast<std::int32_t>(k);
        starts[k] = static_cast<std::size_t>(
            std::int64_t{pages_.bopPositions[static_cast<std::size_t>(of[k].page)]} + kBopLength);
      }
      scanSpecialsOf(
          whole,
          std::span(starts).first(ways),
          rules_.scanView(),
          rules_.lengths(),
          [&](std::size_t k,
              std::size_t at,
              std::size_t length,
              std::span<const std::uint8_t>
                  text) {
            take(of[k], static_cast<std::int64_t>(at + length - text.size()), text);
          },
          std::span(walked).first(ways));
      for (std::size_t k = 0; k < ways; ++k) {
        if (walked[k].eop != WalkedToEop::kNone) {
          ends_.note(of[k].page, static_cast<std::int64_t>(walked[k].eop), walked[k].fonts);
        }
        if (of[k].changes()) {
          into.push_back(std::move(of[k]));
        }
      }
    }
  };
  const auto bop = [&](std::int32_t page) {
    return std::int64_t{pages_.bopPositions[static_cast<std::size_t>(page)]};
  };
  // From the first bop to the last, so the last page's own bytes are not counted. Bops out of
  // order can make it negative, hence the max with 0 below.
  const std::int64_t span = bop(last - 1) - bop(first);
  // A thread for each bytesPerThread of pages, so that a small file does not start more
  // threads than its pages are worth.
  const std::int64_t perThread =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(limits_.bytesPerThread));
  // With the default of 1 MiB for each thread, a span of 2.5 MiB gives 2 + 1 = 3 threads, if there
  // are as many pages and processors.
  const unsigned threads = static_cast<unsigned>(
      std::min<std::int64_t>({limits_.threads,
                              os::usableProcessors(),
                              last - first,
                              std::max<std::int64_t>(span, 0) / perThread + 1}));
  // Input that is not in memory is read through the one in_, which threads would have to share, so
  // it is scanned serially whatever its size.
  if (whole.empty() || threads < 2) {
    serially(first, last, changing);
    return changing;
  }
  // Slices of about the same number of bytes, each in a thread of its own but the first.
  std::vector<std::int32_t> cuts{first};
  // Each cut is the first page at or past its share: with 4 threads and a span of 800, those
  // shares end 200, 400 and 600 bytes after the first bop. Cuts never go back, so the slices cover
  // each page once, though one may be empty.
  for (unsigned k = 1; k < threads; ++k) {
    const std::int64_t at = bop(first) + span * k / threads;
    const auto* begin = pages_.bopPositions.data() + cuts.back();
    const auto* end = pages_.bopPositions.data() + last;
    const std::int32_t cut =
        static_cast<std::int32_t>(std::lower_bound(begin, end, at) - pages_.bopPositions.data());
    cuts.push_back(std::clamp(cut, cuts.back(), last));
  }
  cuts.push_back(last);
  std::vector<std::vector<PageColours>> found(threads);
  std::vector<std::exception_ptr> failed(threads);
  {
    std::vector<std::unique_ptr<os::Thread>> helpers;
    for (unsigned k = 1; k < threads; ++k) {
      // k is captured by value, since the loop moves on while the thread runs. An exception is
      // kept in the slice's own place and rethrown once the threads are joined.
      const auto work = [&, k] {
        try {
          serially(cuts[k], cuts[k + 1], found[k]);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      };
      try {
        helpers.push_back(std::make_unique<os::Thread>(work));
      } catch (const std::exception&) {
        work();  // no thread to be had: here, then
      }
    }
    serially(cuts[0], cuts[1], found[0]);
  }  // joined
  for (const std::exception_ptr& e : failed) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
  // Slice order is page order, which scanTo relies on: each change applies to the state the one
  // before it left.
  for (std::vector<PageColours>& part : found) {
    std::move(part.begin(), part.end(), std::back_inserter(changing));
  }
  return changing;
}

std::uint32_t ColourStates::addSpec(const Colour& c) {
  specs_.push_back(c);
  return static_cast<std::uint32_t>(specs_.size() - 1);
}

// Nodes link to the entry below them and are never altered. With A and B on the stack, one pop and
// a push of C add a node C above A, while older states still reach B. Pops beyond the bottom stop
// at node 0, the empty stack.
ColourStates::State ColourStates::apply(const PageColours& p, State s) {
  if (p.reset) {
    s.global = addSpec(p.global);
    s.stack = 0;
  } else {
    for (std::uint32_t k = 0; k < p.pops && s.stack != 0; ++k) {
      s.stack = nodes_[s.stack].parent;
    }
  }
  for (const Colour& c : p.pushes) {
    nodes_.push_back(Node{s.stack, addSpec(c)});
    s.stack = static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  if (p.hasBackground) {
    s.background = addSpec(p.background);
  }
  return s;
}

// Asked for page 1 of 1000, this scans 64 pages; asks beyond that take it to 128, 256, 512 and
// then 1000.
void ColourStates::scanTo(std::int32_t target) {
  if (target <= scanned_ || none_) {
    return;
  }
  const std::int32_t total = pages_.totalPages;
  // A little further than asked, and more the further a run has gone already, so that a run
  // that asks page by page scans in large parts.
  const std::int32_t last = std::min(total, std::max(target, scanned_ + std::max(scanned_, 64)));
  // Where the pages from scanned_ on begin, in whatever order the file holds them.
  const std::int64_t from =
      *std::min_element(pages_.bopPositions.begin() + scanned_, pages_.bopPositions.end());
  if (const std::span<const std::uint8_t> whole = in_.inMemory();
      !whole.empty() && from < static_cast<std::int64_t>(whole.size()) &&
      !mayHoldColours(whole.subspan(static_cast<std::size_t>(from)))) {
    // The last state now holds for every later page. scanned_ is not advanced, so whoever tests
    // how far the states are known must test none_ too.
    none_ = true;
    sameEverywhere_ = changes_.size() == 1;
    return;
  }
  State s = changes_.back().second;
  for (const PageColours& p : scanPages(scanned_, last)) {
    const State next = apply(p, s);
    // States compare by index and each colour read gets a new one, so a page that repeats the
    // current global colour still adds an entry; writeDifference then finds the texts equal.
    if (!(next == s)) {
      // A page's specials show from the next bop on: a push left open on page 3 makes an entry for
      // page 4.
      changes_.emplace_back(p.page + 1, next);
      s = next;
    }
  }
  // Set only after scanPages has returned, so that an exception there leaves scanned_ and the
  // table of states as they were.
  scanned_ = last;
}

ColourStates::State ColourStates::lookUp(std::int32_t page) {
  scanTo(page);
  // With entries at 0, 4 and 9, page 8 finds 9 as the first later one and takes the state of 4.
  // The entry at 0 is there from the start, so one always precedes.
  const auto later =
      std::upper_bound(changes_.begin(), changes_.end(), page, [](std::int32_t p, const auto& c) {
        return p < c.first;
      });
  return std::prev(later)->second;
}

std::vector<ColourStates::Colour> ColourStates::stackOf(const State& s) const {
  std::vector<Colour> entries;
  for (std::uint32_t n = s.stack; n != 0; n = nodes_[n].parent) {
    entries.push_back(specs_[nodes_[n].spec]);
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

bool ColourStates::sameText(const Colour& a, const Colour& b) const {
  if (a.length != b.length) {
    return false;
  }
  // Two defaults, both at -1 with length 0, are settled here, before a negative position could
  // index the input.
  if (a.pos == b.pos || a.length == 0) {
    return true;
  }
  if (const std::span<const std::uint8_t> whole = in_.inMemory(); !whole.empty()) {
    return std::memcmp(whole.data() + a.pos, whole.data() + b.pos, a.length) == 0;
  }
  for (std::uint32_t k = 0; k < a.length; ++k) {
    if (in_.byteAt(a.pos + k) != in_.byteAt(b.pos + k)) {
      return false;
    }
  }
  return true;
}

// A colour at position -1 adds no bytes to text. The length byte of an xxx1 holds up to 255, so
// 256 bytes take an xxx4. Copying a colour moves the read position of in_.
void ColourStates::writeSpecial(DviWriter& out, std::string_view text, const Colour& c) {
  const std::uint64_t length = text.size() + (c.pos >= 0 ? c.length : 0);
  if (length <= 255) {
    out.writeByte(op::xxx1);
    out.writeByte(static_cast<int>(length));
  } else {
    out.writeByte(op::xxx4);
    out.writeQuad(static_cast<std::int32_t>(length));
  }
  out.writeString(text);
  if (c.pos >= 0) {
    in_.seekInput(c.pos);
    out.copyBytes(in_, c.length);
  }
}

void ColourStates::writeDifference(DviWriter& out, const State& from, const State& to) {
  const std::vector<Colour> was = stackOf(from);
  const std::vector<Colour> now = stackOf(to);
  const Colour wasGlobal = specs_[from.global];
  const Colour nowGlobal = specs_[to.global];
  // The defaults' texts, which no input position holds.
  const auto sameGlobal = [&] {
    // Exactly one is the default here. It equals a given colour spelt "Black" to the letter, so no
    // special is written between those two.
    if ((wasGlobal.pos < 0) != (nowGlobal.pos < 0)) {
      const Colour& given = wasGlobal.pos < 0 ? nowGlobal : wasGlobal;
      if (given.length != kDefaultGlobal.size()) {
        return false;
      }
      for (std::uint32_t k = 0; k < given.length; ++k) {
        if (in_.byteAt(given.pos + k) != static_cast<std::uint8_t>(kDefaultGlobal[k])) {
          return false;
        }
      }
      return true;
    }
    return sameText(wasGlobal, nowGlobal);
  };
  const bool globalChanges = !sameGlobal();
  std::size_t common = 0;
  // A global colour empties the stack, so when it changes no entry can be kept. Otherwise, going
  // from A, B, C to A, D keeps one entry: two pops, then a push of D.
  if (!globalChanges) {
    while (common < was.size() && common < now.size() && sameText(was[common], now[common])) {
      ++common;
    }
  }
  for (std::size_t k = common; k < was.size(); ++k) {
    writeSpecial(out, "color pop", Colour{});
  }
  // This has to come before the pushes, which a global colour written after them would wipe out.
  if (globalChanges) {
    if (nowGlobal.pos < 0) {
      writeSpecial(out, std::string("color ").append(kDefaultGlobal), Colour{});
    } else {
      // readColourSpecial skips the blank after the keyword, so the colour reads back as the same
      // bytes; an empty colour needs none.
      writeSpecial(out, nowGlobal.length > 0 ? "color " : "color", nowGlobal);
    }
  }
  for (std::size_t k = common; k < now.size(); ++k) {
    writeSpecial(out, now[k].length > 0 ? "color push " : "color push", now[k]);
  }
  const Colour wasBackground = specs_[from.background];
  const Colour nowBackground = specs_[to.background];
  // A given background counts as different from the default without a look at its text, so
  // sameText is only asked about two given ones.
  const bool backgroundSame =
      (wasBackground.pos < 0 && nowBackground.pos < 0) ||
      (wasBackground.pos >= 0 && nowBackground.pos >= 0 && sameText(wasBackground, nowBackground));
  if (!backgroundSame) {
    if (nowBackground.pos < 0) {
      writeSpecial(out, std::string("background ").append(kNoBackground), Colour{});
    } else {
      writeSpecial(out, "background ", nowBackground);
    }
  }
}

}  // namespace folvex
