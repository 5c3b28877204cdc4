#include "dvi_out/page_definitions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "dvi_out/colour_specials.hpp"

namespace folvex {

DefinitionSpecial readDefinitionSpecialBytes(std::span<const std::uint8_t> text) {
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) {
    ++start;
  }
  const std::span<const std::uint8_t> rest = text.subspan(start);
  const auto begins = [&rest](std::string_view word) {
    return rest.size() >= word.size() && std::memcmp(rest.data(), word.data(), word.size()) == 0;
  };
  WholeText whole(text);
  if (begins("pdf:")) {
    return pdfDefinition(whole, start);
  }
  if (!begins("ps:")) {
    return DefinitionSpecial::kNone;
  }
  // Most PostScript specials are told from a definition by their first word.
  std::size_t word = 3;
  while (word < rest.size() && isPostScriptSpace(rest[word])) {
    ++word;
  }
  if (word == 3 && rest.size() > 3 && rest[3] == ':') {
    return DefinitionSpecial::kNone;  // ps::, PostScript written as it stands
  }
  if (rest.size() - word < 4 || std::memcmp(rest.data() + word, "save", 4) != 0) {
    return DefinitionSpecial::kNone;
  }
  return isGlobalDefinition(whole, start + word) ? DefinitionSpecial::kPostScript
                                                 : DefinitionSpecial::kNone;
}

void DefinitionNotes::take(DefinitionSpecial kind, std::int64_t at, std::uint64_t length) {
  const auto end = at + static_cast<std::int64_t>(length);
  switch (kind) {
    case DefinitionSpecial::kFormStart:
      if (depth_++ == 0) {
        formStart_ = at;
      }
      break;
    case DefinitionSpecial::kFormEnd:
      // An end without a start is dvipdfmx's complaint, not a form.
      if (depth_ > 0 && --depth_ == 0) {
        formAt_.push_back(found_.size());
        found_.push_back({{formStart_, end - formStart_}, true, {}});
      }
      break;
    case DefinitionSpecial::kObject:
    case DefinitionSpecial::kPostScript:
      if (depth_ == 0) {
        found_.push_back({{at, end - at}, false, {}});
      }
      break;
    case DefinitionSpecial::kNone:
      break;
  }
}

namespace {

// A special's text longer than this is not read to see what a form's colours do: the form then
// stays with its page.
constexpr std::size_t kLongestLook = std::size_t{1} << 16;

std::int64_t signedAt(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t n) {
  std::uint64_t v = bytes[from] >= 0x80 ? ~std::uint64_t{0} : 0;
  for (std::size_t k = 0; k < n; ++k) {
    v = v << 8 | bytes[from + k];
  }
  return static_cast<std::int64_t>(v);
}

std::uint64_t unsignedAt(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    v = v << 8 | bytes[from + k];
  }
  return v;
}

// The registers as a look at a page follows them, and whether h and v are known: a character
// moves h by a width that only the font knows.
struct Registers {
  std::array<std::int64_t, 6> r{};  // h, v, w, x, y, z
  bool known = true;
};
enum { kH, kV, kW, kX, kY, kZ };

// A command that moves: the register its parameter sets (-1 for right and down, which set
// none), the one it moves (h or v), and its parameter's width (0 for w0, x0, y0, z0).
struct Move {
  int target = -1;
  int position = kH;
  std::size_t width = 0;
};

bool moveOf(unsigned op, Move& move) {
  if (op >= op::right1 && op <= op::right4) {
    move = {-1, kH, op - op::right1 + 1};
  } else if (op >= op::w0 && op <= op::w1 + 3) {
    move = {kW, kH, op - op::w0};
  } else if (op >= op::x0 && op <= op::x1 + 3) {
    move = {kX, kH, op - op::x0};
  } else if (op >= op::down1 && op <= op::down4) {
    move = {-1, kV, op - op::down1 + 1};
  } else if (op >= op::y0 && op <= op::y1 + 3) {
    move = {kY, kV, op - op::y0};
  } else if (op >= op::z0 && op <= op::z1 + 3) {
    move = {kZ, kV, op - op::z0};
  } else {
    return false;
  }
  return true;
}

bool fits32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::vector<FormPlace> placeForms(PageBytes& bytes, std::int64_t body,
                                  std::span<const InputRange> forms,
                                  const CommandLengths& lengths) {
  std::vector<FormPlace> places(forms.size());
  std::vector<Registers> stack;
  Registers cur;
  std::int64_t pos = body;
  std::size_t f = 0;
  // Within forms[f]: how deep its own pushes and colour pushes are, and whether it still travels.
  bool within = false;
  bool known = false;
  int depth = 0;
  int colours = 0;
  bool neutral = true;
  while (f < forms.size()) {
    if (!within && pos >= forms[f].at) {
      if (pos > forms[f].at) {
        ++f;  // the look passed the form's start: the file is not as its walk read it
        continue;
      }
      within = true;
      depth = 0;
      colours = 0;
      neutral = true;
      known = cur.known;
      for (std::size_t k = 0; k < cur.r.size(); ++k) {
        known = known && fits32(cur.r[k]);
        places[f].position[k] = known ? static_cast<std::int32_t>(cur.r[k]) : 0;
      }
    }
    if (within && pos >= forms[f].end()) {
      places[f].travels = pos == forms[f].end() && known && neutral && depth == 0 && colours == 0;
      within = false;
      ++f;
      continue;
    }
    const std::span<const std::uint8_t> head = bytes.at(pos, 1);
    if (head.empty()) {
      break;
    }
    const unsigned op = head[0];
    // The whole command, n bytes of it.
    std::size_t n = lengths[op] > 0 ? static_cast<std::size_t>(lengths[op]) : 0;
    std::span<const std::uint8_t> c;
    Move move;
    if (op >= op::xxx1 && op <= op::xxx4) {
      const std::size_t k = op - op::xxx1 + 1;
      const std::span<const std::uint8_t> lengthBytes = bytes.at(pos, 1 + k);
      if (lengthBytes.empty()) {
        break;
      }
      const std::uint64_t text = unsignedAt(lengthBytes, 1, k);
      if (within) {
        const std::span<const std::uint8_t> t =
            text <= kLongestLook
                ? bytes.at(pos + 1 + static_cast<std::int64_t>(k), static_cast<std::size_t>(text))
                : std::span<const std::uint8_t>{};
        if (t.size() != text) {
          neutral = false;
        } else {
          switch (readColourSpecial(t).kind) {
            case ColourSpecial::kPush:
              ++colours;
              break;
            case ColourSpecial::kPop:
              neutral = neutral && colours > 0;
              --colours;
              break;
            case ColourSpecial::kGlobal:
            case ColourSpecial::kBackground:
              neutral = false;
              break;
            case ColourSpecial::kNone:
              break;
          }
        }
      }
      pos += static_cast<std::int64_t>(1 + k + text);
      continue;
    }
    if (op >= op::fnt_def1 && op <= op::fnt_def4) {
      const int k = static_cast<int>(op - op::fnt_def1 + 1);
      const auto area = static_cast<std::size_t>(fontDefAreaLength(k));
      const std::span<const std::uint8_t> d = bytes.at(pos, area + 2);
      if (d.empty()) {
        break;
      }
      neutral = neutral && !within;
      pos += fontDefLength(k, d[area], d[area + 1]);
      continue;
    }
    if (op >= op::fnt_num_0 && op <= op::fnt1) {
      n = op == op::fnt1 ? 2 : 1;
    }
    if (n == 0) {
      break;  // eop, or a byte no page holds
    }
    c = bytes.at(pos, n);
    if (c.empty()) {
      break;
    }
    if (op <= op::set1 + 3 || (op >= op::put1 && op <= op::put1 + 3) ||
        (op >= op::fnt_num_0 && op <= op::fnt1 + 3)) {
      // A character, or a font: a form with one needs its page's font; before a form, it moves
      // h by its width.
      neutral = neutral && !within;
      if (op <= op::set1 + 3) {
        cur.known = false;
      }
    } else if (op == op::set_rule) {
      cur.r[kH] += signedAt(c, 5, 4);
      neutral = neutral && !(within && depth == 0);
    } else if (op == op::push) {
      stack.push_back(cur);
      depth += within ? 1 : 0;
    } else if (op == op::pop) {
      if (stack.empty()) {
        break;
      }
      cur = stack.back();
      stack.pop_back();
      if (within) {
        neutral = neutral && depth > 0;
        --depth;
      }
    } else if (moveOf(op, move)) {
      const auto moved = static_cast<std::size_t>(move.position);
      if (move.target < 0) {
        cur.r[moved] += signedAt(c, 1, move.width);
      } else {
        const auto set = static_cast<std::size_t>(move.target);
        if (move.width > 0) {
          cur.r[set] = signedAt(c, 1, move.width);
        }
        cur.r[moved] += cur.r[set];
      }
      neutral = neutral && !(within && depth == 0);
    } else if (op == op::dir) {
      cur.known = false;  // the direction turns what the moves mean
      neutral = neutral && !within;
    }
    // nop and put_rule change nothing here.
    pos += static_cast<std::int64_t>(n);
  }
  return places;
}

std::vector<std::uint8_t> movesBetween(const DviPosition& from, const DviPosition& to) {
  std::vector<std::uint8_t> out;
  const auto command = [&out](unsigned op, std::int64_t value) {
    out.push_back(static_cast<std::uint8_t>(op));
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  // w4 and y4 (x4, z4) set their register and move by it; right4 and down4 make up the rest,
  // in steps that each fit 32 bits.
  const auto axis = [&](int position,
                        int first,
                        unsigned setFirst,
                        int second,
                        unsigned setSecond,
                        unsigned moveBy) {
    std::int64_t at = from[static_cast<std::size_t>(position)];
    for (const auto& [target, set] : {std::pair{first, setFirst}, std::pair{second, setSecond}}) {
      const std::int32_t want = to[static_cast<std::size_t>(target)];
      if (want != from[static_cast<std::size_t>(target)]) {
        command(set, want);
        at += want;
      }
    }
    std::int64_t rest = std::int64_t{to[static_cast<std::size_t>(position)]} - at;
    while (rest != 0) {
      const std::int64_t step = std::clamp<std::int64_t>(
          rest, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      command(moveBy, step);
      rest -= step;
    }
  };
  axis(kH, kW, op::w1 + 3, kX, op::x1 + 3, op::right4);
  axis(kV, kY, op::y1 + 3, kZ, op::z1 + 3, op::down4);
  return out;
}

}  // namespace folvex
