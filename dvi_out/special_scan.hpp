#pragma once

// The specials of a page, found without copying it, for the rules that look at pages the run may
// not copy: the page walk steps over everything else. A page that cannot be walked (a damaged
// command, one that runs past the end of the input) ends its scan there, with no message: a
// scan must never stop a run that copying alone would not.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

enum class ScanEnd {
  kEop,      // the page's eop
  kShort,    // a command that does not lie whole in the bytes
  kDamaged,  // a byte that cannot stand in a page
};

struct ScanResult {
  std::size_t end;  // the offset of the command the scan ended at
  ScanEnd how;
};

// The text of the special whose command, of this length, is at offset at of bytes.
inline std::span<const std::uint8_t> specialText(std::span<const std::uint8_t> bytes,
                                                 std::size_t at, std::size_t length) {
  const std::size_t k = bytes[at] - op::xxx1 + 1u;
  return bytes.subspan(at + 1 + k, length - 1 - k);
}

// The command at offset q of bytes, where a walk with the scan's view stopped, as the scan takes
// it: its length when the scan steps over it (a special the view could not, a font selection, a
// font definition), or 0 and why the scan ends there.
struct StopCommand {
  std::size_t length;
  ScanEnd how;  // where length is 0
};
inline StopCommand stopCommand(std::span<const std::uint8_t> bytes, std::size_t q,
                               const CommandLengths& lengths) {
  const unsigned c = bytes[q];
  const std::size_t left = bytes.size() - q;
  std::size_t length = 0;
  if (c == op::eop) {
    return {0, ScanEnd::kEop};
  }
  if (lengths[c] > 0) {
    length = static_cast<std::size_t>(lengths[c]);  // a command the bytes cut
  } else if (c >= op::fnt_num_0 && c <= op::fnt_num_63) {
    length = 1;
  } else if (c == op::fnt1) {
    length = 2;
  } else if (c >= op::xxx1 && c <= op::xxx4) {
    // One too near the end of bytes for the view to step over, or one they cut.
    const std::size_t k = c - op::xxx1 + 1;
    if (left < 1 + k) {
      return {0, ScanEnd::kShort};
    }
    std::uint64_t text = 0;
    for (std::size_t i = 1; i <= k; ++i) {
      text = text * 256 + bytes[q + i];
    }
    if (text > left - 1 - k) {
      return {0, ScanEnd::kShort};
    }
    length = 1 + k + static_cast<std::size_t>(text);
  } else if (c >= op::fnt_def1 && c <= op::fnt_def4) {
    const int k = static_cast<int>(c - op::fnt_def1 + 1);
    const auto names = static_cast<std::size_t>(fontDefAreaLength(k));
    if (left < names + 2) {
      return {0, ScanEnd::kShort};
    }
    length = static_cast<std::size_t>(fontDefLength(k, bytes[q + names], bytes[q + names + 1]));
  } else {
    return {0, ScanEnd::kDamaged};
  }
  if (length > left) {
    return {0, ScanEnd::kShort};
  }
  return {length, ScanEnd::kShort};
}

inline bool isSpecial(unsigned c) {
  return c >= op::xxx1 && c <= op::xxx4;
}

// Walks the commands of bytes from offset from on, to the first eop, calling found(at, length,
// text) for each special whose command lies whole in bytes: at is the offset of its opcode,
// length the command's, text its text.
// view is the copy's with every font written (PageRules::scanView), and lengths give the file's
// command lengths. From the result's end on the scan can go on with more bytes, when it ended
// kShort.
template <class Found>
ScanResult scanSpecials(std::span<const std::uint8_t> bytes, std::size_t from,
                        const PlainCommands& view, const CommandLengths& lengths, Found&& found) {
  const std::size_t size = bytes.size();
  std::size_t pos = from;
  std::vector<SpecialAt> met;
  for (;;) {
    // The walk tells the specials it steps over; the command it stops at is looked at here.
    met.clear();
    const std::size_t q = pos < size ? plainRunTelling(bytes, pos, view, met) : size;
    for (const SpecialAt& s : met) {
      found(s.at, s.length, specialText(bytes, s.at, s.length));
    }
    if (q >= size) {
      return {size, ScanEnd::kShort};
    }
    const StopCommand stop = stopCommand(bytes, q, lengths);
    if (stop.length == 0) {
      return {q, stop.how};
    }
    if (isSpecial(bytes[q])) {
      found(q, stop.length, specialText(bytes, q, stop.length));
    }
    pos = q + stop.length;
  }
}

// Where the walk of a page from its start stopped, when that was at the page's eop: the offset
// of the eop, and the fonts the walk saw selected (fontBit). A walk with the scan's view stops
// short of the eop at a font selected by fnt1 up to 63, a fnt_def, and whatever it cannot walk.
struct WalkedToEop {
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t eop = kNone;
  std::uint64_t fonts = 0;
};

// scanSpecials for several pages of bytes at once, whose walks run side by side: starts[k] is
// where page k's walk starts, found(k, at, length, text) gets its specials, in order, and
// walked[k] where its first walk stopped, when that was its eop.
template <class Found>
void scanSpecialsOf(std::span<const std::uint8_t> bytes, std::span<const std::size_t> starts,
                    const PlainCommands& view, const CommandLengths& lengths, Found&& found,
                    std::span<WalkedToEop> walked) {
  const std::size_t size = bytes.size();
  std::array<std::vector<SpecialAt>, kWalkWays> met;
  for (std::size_t first = 0; first < starts.size(); first += kWalkWays) {
    const std::size_t ways = std::min(kWalkWays, starts.size() - first);
    std::array<std::size_t, kWalkWays> pos{};
    std::array<std::size_t, kWalkWays> walk{};  // which page each running walk belongs to
    std::size_t running = 0;
    for (std::size_t k = 0; k < ways; ++k) {
      walked[first + k] = WalkedToEop{};
      if (starts[first + k] < size) {
        pos[running] = starts[first + k];
        walk[running++] = first + k;
      }
    }
    for (bool fromStart = true; running > 0; fromStart = false) {
      std::array<std::uint64_t, kWalkWays> fonts{};
      for (std::size_t r = 0; r < running; ++r) {
        met[r].clear();
      }
      std::array<std::size_t, kWalkWays> at = pos;
      plainRunsTelling(bytes,
                       std::span(at).first(running),
                       view,
                       std::span(met).first(running),
                       std::span(fonts).first(running));
      std::size_t still = 0;
      for (std::size_t r = 0; r < running; ++r) {
        for (const SpecialAt& s : met[r]) {
          found(walk[r], s.at, s.length, specialText(bytes, s.at, s.length));
        }
        const std::size_t q = at[r];
        if (q >= size) {
          continue;
        }
        if (fromStart && bytes[q] == op::eop) {
          walked[walk[r]] = WalkedToEop{q, fonts[r]};
        }
        const StopCommand stop = stopCommand(bytes, q, lengths);
        if (stop.length > 0 && isSpecial(bytes[q])) {
          found(walk[r], q, stop.length, specialText(bytes, q, stop.length));
        }
        if (stop.length == 0 || stop.length == size - q) {
          continue;  // the eop, a command the bytes cut, a damaged command, or the end
        }
        pos[still] = q + stop.length;
        walk[still++] = walk[r];
      }
      running = still;
    }
  }
}

// scanSpecials over the page whose body starts at the input position bodyStart: over the input
// in memory, or else read a block at a time into a buffer that holds what the scan has not
// passed yet. found(pos, length, text) gets the input position of each special's opcode. True
// when the scan reached the page's eop.
template <class Found>
bool scanPageSpecials(DviReader& in, std::int64_t bodyStart, const PlainCommands& view,
                      const CommandLengths& lengths, Found&& found) {
  if (bodyStart < 0 || bodyStart >= in.inputLength()) {
    return false;
  }
  if (const std::span<const std::uint8_t> whole = in.inMemory(); !whole.empty()) {
    const auto at = [&](std::size_t q, std::size_t length, std::span<const std::uint8_t> text) {
      found(static_cast<std::int64_t>(q), length, text);
    };
    return scanSpecials(whole, static_cast<std::size_t>(bodyStart), view, lengths, at).how ==
           ScanEnd::kEop;
  }
  std::vector<std::uint8_t> buffer;
  std::int64_t base = bodyStart;  // the input position of buffer[0]
  std::size_t from = 0;
  try {
    for (;;) {
      const std::int64_t next = base + static_cast<std::int64_t>(buffer.size());
      if (next >= in.inputLength()) {
        return false;
      }
      const DviReader::Held held = in.heldAround(next);
      const std::span<const std::uint8_t> more =
          held.bytes.subspan(static_cast<std::size_t>(next - held.start));
      buffer.insert(buffer.end(), more.begin(), more.end());
      const auto at = [&](std::size_t q, std::size_t length, std::span<const std::uint8_t> text) {
        found(base + static_cast<std::int64_t>(q), length, text);
      };
      const ScanResult r = scanSpecials(buffer, from, view, lengths, at);
      if (r.how != ScanEnd::kShort) {
        return r.how == ScanEnd::kEop;
      }
      // Only the command the scan stopped at is needed again.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.end));
      base += static_cast<std::int64_t>(r.end);
      from = 0;
    }
  } catch (const FatalError&) {
    return false;  // the file was cut meanwhile: what was found stands
  }
}

}  // namespace folvex
