/*
 * Folds what each page's colour specials do into a list of states by page, and turns the
 * difference between two states into DVI specials. A lookup first folds the pages up to the slot
 * asked for, going on from where the last fold ended, then searches the list. Stacks are chains of
 * nodes linked to their parents, so states share their lower entries and earlier ones stay
 * readable as later pages are folded.
 */
#include "dvi_out/colour_states.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "dvi_in/dvi_format.hpp"

namespace folvex {
namespace {

constexpr std::string_view kDefaultGlobal = "Black";
constexpr std::string_view kNoBackground = "gray 1";

}  // namespace

ColourStates::ColourStates(DviReader& in, PageRecords& records) : in_(in), records_(records) {}

ColourStates::State ColourStates::at(std::int32_t slot) {
  if (!records_.coloursAnywhere()) {
    return State{};
  }
  foldTo(slot);
  // The state in force is the last entry at or before slot: with entries for 0, 3 and 7, slot 5
  // finds 7 and steps back to 3. The entry for page 0 is there from the start, so a slot from 0 on
  // has one.
  const auto later =
      std::upper_bound(changes_.begin(), changes_.end(), slot, [](std::int32_t p, const auto& c) {
        return p < c.first;
      });
  return std::prev(later)->second;
}

void ColourStates::foldTo(std::int32_t target) {
  if (target <= folded_) {
    return;
  }
  State s = changes_.back().second;
  records_.colourChanges(folded_, target, [&](std::int32_t slot, const PageColours& p) {
    const State next = apply(p, s);
    if (!(next == s)) {
      // A page's specials count from the next page's bop: a push left by page 2 is entered under
      // 3.
      changes_.emplace_back(slot + 1, next);
      s = next;
    }
  });
  folded_ = target;
}

std::uint32_t ColourStates::addSpec(const Colour& c) {
  specs_.push_back(c);
  return static_cast<std::uint32_t>(specs_.size() - 1);
}

ColourStates::State ColourStates::apply(const PageColours& p, State s) {
  if (p.reset) {
    s.global = addSpec(p.global);
    s.stack = 0;
  } else {
    // Node 0 is the empty stack, so pops beyond the bottom stop there.
    for (std::uint32_t k = 0; k < p.pops && s.stack != 0; ++k) {
      s.stack = nodes_[s.stack].parent;
    }
  }
  for (const Colour& c : p.pushes) {
    // Nodes are only added: from A, B, one pop and a push of C make a new node whose parent is A,
    // and the older state still reads A, B.
    nodes_.push_back(Node{s.stack, addSpec(c)});
    s.stack = static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  if (p.hasBackground) {
    s.background = addSpec(p.background);
  }
  return s;
}

std::vector<Colour> ColourStates::stackOf(const State& s) const {
  std::vector<Colour> entries;
  for (std::uint32_t n = s.stack; n != 0; n = nodes_[n].parent) {
    entries.push_back(specs_[nodes_[n].spec]);
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

bool ColourStates::sameText(const Colour& a, const Colour& b) {
  if (a.length != b.length) {
    return false;
  }
  return a.pos == b.pos || a.length == 0 || in_.sameBytes(a.pos, b.pos, a.length);
}

void ColourStates::writeSpecial(DviWriter& out, std::string_view text, const Colour& c) {
  const std::uint64_t length = text.size() + (c.pos >= 0 ? c.length : 0);
  // After "color push ", 11 bytes, a colour of 244 bytes still fits an xxx1; one of 245 takes an
  // xxx4.
  if (length <= 255) {
    out.writeByte(op::xxx1);
    out.writeByte(static_cast<int>(length));
  } else {
    out.writeByte(op::xxx4);
    out.writeQuad(static_cast<std::int32_t>(length));
  }
  out.writeString(text);
  if (c.pos >= 0) {
    // This moves the input, so a caller reading elsewhere must seek again.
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
    // A default has no bytes in the input, so the given colour is compared with the default's name
    // instead.
    if ((wasGlobal.pos < 0) != (nowGlobal.pos < 0)) {
      const Colour& given = wasGlobal.pos < 0 ? nowGlobal : wasGlobal;
      return given.length == kDefaultGlobal.size() && in_.bytesAre(given.pos, kDefaultGlobal);
    }
    return sameText(wasGlobal, nowGlobal);
  };
  const bool globalChanges = !sameGlobal();
  // From A, B, C to A, D one entry is shared: two pops, one push. A changed global colour empties
  // the stack, so nothing is shared then.
  std::size_t common = 0;
  if (!globalChanges) {
    while (common < was.size() && common < now.size() && sameText(was[common], now[common])) {
      ++common;
    }
  }
  for (std::size_t k = common; k < was.size(); ++k) {
    writeSpecial(out, "color pop", Colour{});
  }
  if (globalChanges) {
    if (nowGlobal.pos < 0) {
      writeSpecial(out, std::string("color ").append(kDefaultGlobal), Colour{});
    } else {
      writeSpecial(out, nowGlobal.length > 0 ? "color " : "color", nowGlobal);
    }
  }
  for (std::size_t k = common; k < now.size(); ++k) {
    writeSpecial(out, now[k].length > 0 ? "color push " : "color push", now[k]);
  }
  const Colour wasBackground = specs_[from.background];
  const Colour nowBackground = specs_[to.background];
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
