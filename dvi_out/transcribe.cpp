#include "dvi_out/transcribe.hpp"

#include <array>
#include <optional>
#include <string>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {
namespace {

constexpr int kProgressWidth = 76;

int decimalDigits(std::int64_t n) {
  int w = 1;
  while (n >= 10) {
    n /= 10;
    ++w;
  }
  return w;
}

}  // namespace

PageCopier::PageCopier(DviReader& in, DviWriter& out, const InputStructure& input,
                       FontDefinitions& fonts, PageRules& rules, bool quiet, std::FILE* err)
    : in_(in), out_(out), input_(input), fonts_(fonts), rules_(rules), quiet_(quiet), err_(err) {}

void PageCopier::writeFirstPageHead() {
  if (const std::optional<std::int32_t> pos = rules_.landscapeHead()) {
    // The xxx1 at pos, whole.
    const int length = in_.byteAt(std::int64_t{*pos} + xxx1_field::length);
    in_.seekInput(*pos);
    out_.copyBytes(in_, xxx1_field::text + length);
  }
  for (const InputSpecial& special : rules_.setupHead()) {
    in_.seekInput(special.pos);
    out_.copyBytes(in_, special.length);
  }
}

void PageCopier::selectFont(int font) {
  if (!rules_.fontWritten(font)) {
    fonts_.copyFontDef(out_, font);
    rules_.markFontWritten(font);
  }
  if (font <= kLastNumberedFont) {
    out_.writeByte(op::fnt_num_0 + font);
  } else {
    out_.writeByte(op::fnt1);
    out_.writeByte(font);
  }
}

void PageCopier::copySpecial(std::int64_t start, int cmd, std::int32_t index) {
  const int k = cmd - op::xxx1 + 1;
  // Unsigned, so that a length with its top bit set cannot turn into a step backwards.
  std::uint64_t length = 0;
  for (int i = 0; i < k; ++i) {
    length = length * 256 + static_cast<std::uint64_t>(in_.readByte());
  }
  const std::int64_t total = 1 + k + static_cast<std::int64_t>(length);
  // Read whatever the length: a shorter text is compared together with the bytes behind it.
  const SpecialPrefix prefix = in_.readBytesAt(start + 1 + k);
  if (!rules_.leavesPage(index, start, prefix)) {
    in_.seekInput(start);
    out_.copyBytes(in_, total);
  }
  in_.seekInput(start + total);
}

void PageCopier::showProgressStart(std::int32_t index) {
  const std::int64_t n = std::int64_t{index} + 1;
  const int w = decimalDigits(n);
  if (progressColumn_ + w > kProgressWidth) {
    std::fputs("\n", err_);
    progressColumn_ = 0;
  }
  progressColumn_ += w + 1;
  std::fprintf(err_, "[%lld", static_cast<long long>(n));
  std::fflush(err_);
}

std::int64_t PageCopier::walkFrom(std::int64_t pos, std::int32_t index,
                                  std::span<const std::int32_t> next,
                                  std::span<WalkHint> nextHints) {
  // At the end of the input, eof as a copy would meet it.
  const DviReader::Held held = in_.heldAround(pos);
  const std::span<const std::uint8_t> window = held.bytes;
  const std::int64_t base = held.start;
  const PlainCommands& plain = rules_.rulesFor(index);
  // The pages whose body starts in the window and whose walks step over the same commands.
  std::array<std::size_t, kWalkWays> at{static_cast<std::size_t>(pos - base)};
  std::array<std::size_t, kWalkWays> which{};
  std::size_t ways = 1;
  for (std::size_t k = 0; k < next.size(); ++k) {
    nextHints[k] = WalkHint{};
    const std::int64_t start = bodyStart(next[k]) - base;
    if (ways < kWalkWays && &rules_.rulesFor(next[k]) == &plain && start >= 0 &&
        start < static_cast<std::int64_t>(window.size())) {
      at[ways] = static_cast<std::size_t>(start);
      which[ways] = k;
      ++ways;
    }
  }
  plainRuns(window, std::span(at).first(ways), plain);
  for (std::size_t w = 1; w < ways; ++w) {
    nextHints[which[w]] = WalkHint{next[which[w]], base + static_cast<std::int64_t>(at[w])};
  }
  return base + static_cast<std::int64_t>(at[0]);
}

void PageCopier::copyCommand(std::int64_t start, int cmd, std::int32_t index) {
  if (const int length = rules_.length(static_cast<unsigned>(cmd)); length > 0) {
    out_.writeByte(cmd);  // a plain command that straddles the end of the window
    out_.copyBytes(in_, length - 1);
  } else if (cmd >= op::fnt_num_0 && cmd <= op::fnt1) {
    selectFont(cmd == op::fnt1 ? in_.readByte() : cmd - op::fnt_num_0);
  } else if (cmd >= op::xxx1 && cmd <= op::xxx4) {
    copySpecial(start, cmd, index);
  } else if (cmd >= op::fnt_def1 && cmd <= op::fnt_def4) {
    // Definitions reach the output only from the postamble, ahead of a font's first use.
    const int k = cmd - op::fnt_def1 + 1;
    const int a = in_.byteAt(start + fontDefAreaLength(k));
    const int l = in_.readByte();
    in_.seekInput(start + fontDefLength(k, a, l));
  } else {
    report(err_, "Bad dvi command was " + std::to_string(cmd) + " at " + std::to_string(start + 1));
    fail("! lost sync dvi in file lost dvi sync file in");
  }
}

void PageCopier::transcribeWholePage(std::int32_t index, std::int64_t walked,
                                     std::span<const std::int32_t> next,
                                     std::span<WalkHint> nextHints) {
  if (!quiet_) {
    showProgressStart(index);
  }
  std::int64_t pos = bodyStart(index);
  std::int64_t stop = walked;
  if (stop >= 0) {
    for (WalkHint& h : nextHints) {
      h = WalkHint{};  // walkFrom() tells the others
    }
  }
  for (;;) {
    // Runs of commands that copy across unchanged go in one copy; the command that ends a run
    // is copied on its own.
    if (stop < 0) {
      stop = walkFrom(pos, index, next, nextHints);
      next = {};
    }
    in_.seekInput(pos);
    out_.copyRun(in_, stop - pos);
    // Most walks end at the eop, which needs no more than a look.
    const std::int64_t start = in_.position();
    const int cmd = in_.readByte();
    if (cmd == op::eop) {
      break;
    }
    copyCommand(start, cmd, index);
    pos = in_.position();
    stop = -1;
  }
  if (!quiet_) {
    std::fputs("] ", err_);
    std::fflush(err_);
    progressColumn_ += 2;
  }
}

}  // namespace folvex
