/*
 * Replays colour specials to find the state at each page's start. A page's bytes are stepped
 * through command by command for their special texts, the texts are applied to a state, and the
 * result is where the next page starts. ColourModel chains these steps and keeps every state it
 * has reached. colourChange goes the other way, from two states to the specials that lead between
 * them.
 */
#include "support/colour_model.hpp"

#include <algorithm>

namespace folvex::test {
namespace {

// dvips's blanks: every byte that is at most ' ' as a signed char.
bool isBlank(char c) {
  // The cast makes bytes from 128 up negative even where plain char is unsigned, so 0xE9 (-23) is
  // a blank too.
  return static_cast<signed char>(c) <= ' ';
}

std::string afterBlanks(const std::string& s, std::size_t from) {
  std::size_t k = from;
  while (k < s.size() && isBlank(s[k])) {
    ++k;
  }
  return s.substr(std::min(k, s.size()));
}

// The text as dvips reads it: blanks, NULs among them, then a C string.
std::string asRead(const std::string& text) {
  // Blanks go first: a leading NUL is skipped as one, where cutting at it first would leave
  // nothing.
  const std::string t = afterBlanks(text, 0);
  return t.substr(0, t.find('\0'));
}

bool begins(const std::string& s, const std::string& word) {
  return s.compare(0, word.size(), word) == 0;
}

void special(std::vector<std::uint8_t>& out, const std::string& text) {
  if (text.size() <= 255) {
    out.push_back(239);  // xxx1
    out.push_back(static_cast<std::uint8_t>(text.size()));
  } else {
    // Four length bytes, high byte first: 300 gives 0, 0, 1, 44.
    out.push_back(242);  // xxx4
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    }
  }
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

void PrintTo(const ColourModelState& s, std::ostream* os) {
  *os << "[";
  for (const std::string& e : s.stack) {
    *os << " '" << e.substr(0, 40) << "'";
  }
  *os << " ] global '" << s.global << "' background '" << s.background.value_or("none") << "'";
}

std::vector<std::string> pageSpecialTexts(std::span<const std::uint8_t> bytes, std::int64_t body,
                                          const std::array<std::uint8_t, 256>& fixedLength) {
  std::vector<std::string> texts;
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t pos = body;
  const auto at = [&](std::int64_t p) { return bytes[static_cast<std::size_t>(p)]; };
  while (pos >= 0 && pos < size) {
    const std::uint8_t c = at(pos);
    std::int64_t n = fixedLength[c];
    if (c == 140) {  // eop
      break;
    }
    if (c >= 171 && c <= 234) {  // fnt_num
      n = 1;
    } else if (c == 235) {  // fnt1
      n = 2;
    } else if (c >= 239 && c <= 242) {  // xxx1 to xxx4
      const int k = c - 238;
      // The length bytes must lie inside the input before they are read.
      if (pos + 1 + k > size) {
        break;
      }
      std::int64_t length = 0;
      for (int i = 1; i <= k; ++i) {
        length = length * 256 + at(pos + i);
      }
      n = 1 + k + length;
      if (pos + n > size) {
        break;
      }
      texts.emplace_back(bytes.begin() + pos + 1 + k, bytes.begin() + pos + n);
    } else if (c >= 243 && c <= 246) {  // fnt_def1 to fnt_def4
      const int k = c - 242;
      if (pos + 15 + k > size) {
        break;
      }
      // Opcode, k bytes of font number and three 4-byte fields come to 13 + k; the two bytes after
      // them are the lengths of the area and the name that follow.
      n = 15 + k + at(pos + 13 + k) + at(pos + 14 + k);
    } else if (n == 0) {
      // A length of 0 would keep pos where it is for ever.
      break;
    }
    if (pos + n > size) {
      break;
    }
    pos += n;
  }
  return texts;
}

ColourModelState afterSpecials(ColourModelState s, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const std::string t = asRead(text);
    if (begins(t, "color")) {
      // No blank is needed after a keyword: "colorpushred" pushes "red".
      const std::string rest = afterBlanks(t, 5);
      if (begins(rest, "push")) {
        s.stack.push_back(afterBlanks(rest, 4));
      } else if (begins(rest, "pop")) {
        if (!s.stack.empty()) {
          s.stack.pop_back();
        }
      } else {
        s.global = rest;
        s.stack.clear();
      }
    } else if (begins(t, "background")) {
      if (const std::string colour = afterBlanks(t, 10); !colour.empty()) {
        s.background = colour;
      }
    }
  }
  return s;
}

std::vector<std::uint8_t> colourChange(const ColourModelState& from, const ColourModelState& to) {
  std::vector<std::uint8_t> out;
  std::size_t common = 0;
  // Setting a global colour empties the stack, so entries are shared only where it stays. From [a,
  // b] to [a, c] takes one pop and one push of c.
  if (from.global == to.global) {
    while (common < from.stack.size() && common < to.stack.size() &&
           from.stack[common] == to.stack[common]) {
      ++common;
    }
  }
  for (std::size_t k = common; k < from.stack.size(); ++k) {
    special(out, "color pop");
  }
  if (from.global != to.global) {
    special(out, to.global.empty() ? "color" : "color " + to.global);
  }
  for (std::size_t k = common; k < to.stack.size(); ++k) {
    special(out, to.stack[k].empty() ? "color push" : "color push " + to.stack[k]);
  }
  if (from.background != to.background) {
    // Replayed, this leaves "gray 1" as the background, which does not compare equal to none.
    special(out, "background " + to.background.value_or("gray 1"));
  }
  return out;
}

// The first page starts in the default state. bytes and fixedLength are not copied and must
// outlive the model.
ColourModel::ColourModel(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> bops,
                         const std::array<std::uint8_t, 256>& fixedLength)
    : bytes_(bytes), bops_(std::move(bops)), fixedLength_(fixedLength), states_(1) {}

ColourModelState ColourModel::at(std::size_t k) {
  while (states_.size() <= k) {
    const std::size_t page = states_.size() - 1;
    // A bop is 45 bytes: opcode, ten 4-byte counts and a 4-byte back pointer. k may be at most the
    // page count, as bops_ is indexed unchecked.
    states_.push_back(
        afterSpecials(states_.back(), pageSpecialTexts(bytes_, bops_[page] + 45, fixedLength_)));
  }
  return states_[k];
}

}  // namespace folvex::test
