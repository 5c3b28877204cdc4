/*
 * Copies the bytes of recorded input pages to the output in runs, interrupting a run only where
 * something must be added, replaced or left out. transcribePage steps through a page's first font
 * selections and its events in order of position, and a shared cursor, pos, marks the first input
 * byte not yet dealt with. The helpers either write up to an event and move that cursor, or leave
 * it so that the bytes go out with a later run. Which definitions the output holds is remembered
 * from page to page, so writeDefinitions belongs before the placement that needs them.
 */
#include "dvi_out/transcribe.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {
namespace {

constexpr int kProgressWidth = 76;

// Expects n not to be negative; 0 counts as one digit and 1234 as four.
int decimalDigits(std::int64_t n) {
  int w = 1;
  while (n >= 10) {
    n /= 10;
    ++w;
  }
  return w;
}

}  // namespace

// defined_ stays empty unless definitions travel between pages, and takeDefinition relies on that
// emptiness before it indexes by slot.
PageCopier::PageCopier(DviReader& in, DviWriter& out, FontDefinitions& fonts, PageRules& rules,
                       PageRecords& records, ColourStates& colours, bool quiet, std::FILE* err)
    : in_(in),
      out_(out),
      fonts_(fonts),
      rules_(rules),
      records_(records),
      colours_(colours),
      quiet_(quiet),
      err_(err),
      travels_(records.definitionsAnywhere()),
      defined_(travels_ ? static_cast<std::size_t>(records.totalPages()) : 0) {}

void PageCopier::moveBy(std::int64_t h, std::int64_t v) {
  for (const auto& [op, by] : {std::pair{op::right4, h}, std::pair{op::down4, v}}) {
    // In steps that fit four bytes, which an offset's opposite may not.
    for (std::int64_t rest = by; rest != 0;) {
      // The opposite of -2147483648 takes two moves, 2147483647 and then 1. An offset of 0 writes
      // nothing.
      const std::int64_t step = std::clamp<std::int64_t>(
          rest, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      out_.writeByte(op);
      out_.writeQuad(static_cast<std::int32_t>(step));
      rest -= step;
    }
  }
}

// Returns the new cursor: the old pos leaves the event to a later run, at has the event's own
// bytes start the next run, and after means they are written or skipped.
std::int64_t PageCopier::takeDefinition(const PageEvent& event, std::int64_t pos, std::int32_t slot,
                                        std::int32_t h, std::int32_t v) {
  // Where the output holds the page's definitions, its copy leaves them out; a form it keeps is
  // defined where its document defines it, not moved by the offsets.
  const bool defined = !defined_.empty() && defined_[static_cast<std::size_t>(slot)];
  const bool shifted = h != 0 || v != 0;
  const std::int64_t at = event.at;
  const std::int64_t after = at + event.length;
  switch (event.kind) {
    case PageEvent::Kind::kDefinition:
    case PageEvent::Kind::kFormDefinition:
      if (defined) {
        copy(pos, at);
        return after;
      }
      if (event.kind == PageEvent::Kind::kFormDefinition && shifted) {
        copy(pos, at);
        moveBy(-std::int64_t{h}, -std::int64_t{v});
        copy(at, after);
        moveBy(h, v);
        return after;
      }
      return pos;
    case PageEvent::Kind::kFormStart:
    case PageEvent::Kind::kFormEnd:
      if (shifted) {
        copy(pos, at);
        // With h = 100 the start is preceded by a move of -100 and the end by one of 100, so what
        // lies between is set without the offset.
        const std::int64_t sign = event.kind == PageEvent::Kind::kFormStart ? -1 : 1;
        moveBy(sign * h, sign * v);
        return at;
      }
      return pos;
    case PageEvent::Kind::kFont:
    case PageEvent::Kind::kDrop:
      break;
  }
  return pos;
}

// Needs travels_ and a slot beyond definedTo_, which writeDefinitions checks. The push is held
// back until a definition turns up, so that nothing is written when there is none.
void PageCopier::writeDefinitionsBefore(std::int32_t slot) {
  bool open = false;
  DviPosition at{};
  records_.definitions(definedTo_, slot, [&](std::int32_t page, const Definition& d) {
    // Pages placed out of order may already have brought theirs.
    if (defined_[static_cast<std::size_t>(page)]) {
      return;
    }
    if (!open) {
      out_.writeByte(op::push);
      open = true;
    }
    if (d.form) {
      for (const std::uint8_t b : movesBetween(at, d.position)) {
        out_.writeByte(b);
      }
      at = d.position;  // where a form leaves the registers, as it draws nothing on its page
    }
    copy(d.range.at, d.range.end());
  });
  if (open) {
    out_.writeByte(op::pop);
  }
  // The page at slot is not marked, since its own copy carries its definitions: from definedTo_ 0
  // and slot 3, pages 0, 1 and 2 are.
  std::fill(defined_.begin() + definedTo_, defined_.begin() + slot, true);
  definedTo_ = slot;
}

void PageCopier::writeFirstPageHead() {
  const PageRecords::FirstPageHead& head = records_.firstPageHead();
  if (rules_.landscapeHead() && head.landscape) {
    copy(head.landscape->pos, head.landscape->pos + head.landscape->length);
    if (head.landscapeCut) {
      DviReader::failEof();
    }
  }
  for (const InputSpecial& special : head.setup) {
    copy(special.pos, special.pos + special.length);
  }
}

// The definition must come before the selection, and marking the font keeps it from being defined
// twice.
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

void PageCopier::showProgressStart(std::int32_t slot) {
  const std::int64_t n = std::int64_t{slot} + 1;
  const int w = decimalDigits(n);
  // Pages 1 to 9 take four columns each and two-digit ones five, so a run from page 1 reaches
  // column 76 after page 17, and page 18 starts a new line.
  if (progressColumn_ + w > kProgressWidth) {
    std::fputs("\n", err_);
    progressColumn_ = 0;
  }
  progressColumn_ += w + 1;
  std::fprintf(err_, "[%lld", static_cast<long long>(n));
  std::fflush(err_);
}

void PageCopier::endPage(const WalkEnd& end) {
  switch (end.how) {
    case WalkEnd::How::kEop:
      return;
    case WalkEnd::How::kBad:
      // The position is reported counting from 1.
      report(err_,
             "Bad dvi command was " + std::to_string(end.command) + " at " +
                 std::to_string(end.at + 1));
      fail("! lost sync dvi in file lost dvi sync file in");
    case WalkEnd::How::kCut:
      // What there is of the command, as a copy one byte at a time would write it.
      in_.seekInput(end.at);
      out_.copyBytes(in_, end.keeps);
      DviReader::failEof();
  }
}

void PageCopier::transcribePage(std::int32_t slot, std::int32_t h, std::int32_t v) {
  // lastSlot_ starts at -1, so a first placement of slot 0 needs no change, while placing a page
  // twice in a row does.
  if (slot != lastSlot_ + 1) {
    colours_.writeChange(out_, lastSlot_, slot);
  }
  lastSlot_ = slot;
  if (!quiet_) {
    showProgressStart(slot);
  }
  const PageRecord page = records_.record(slot);
  // A font the output has not defined yet is defined before its first selection on the page.
  std::vector<FontSelection> firsts;
  if (!page.fontsWithin(rules_.fontsWritten())) {
    firsts = records_.fontSelections(slot, page.end);
  }
  // A copy stops at the first selection of a font the postamble lacks: a form it does not get to
  // the end of is not undone around.
  std::int64_t stops = std::numeric_limits<std::int64_t>::max();
  if (!page.fontsWithin(fonts_.defined())) {
    for (const FontSelection& s : firsts) {
      if (!fonts_.defines(s.font)) {
        stops = std::min(stops, static_cast<std::int64_t>(s.at));
      }
    }
    for (const PageEvent& e : page.events) {
      if (e.kind == PageEvent::Kind::kFont && !fonts_.defines(e.font)) {
        stops = std::min(stops, std::int64_t{e.at});
      }
    }
  }
  const auto cutShort = [&](auto start) {
    if (stops == std::numeric_limits<std::int64_t>::max()) {
      return false;
    }
    const auto end = std::find_if(start, page.events.end(), [](const PageEvent& e) {
      return e.kind == PageEvent::Kind::kFormEnd;
    });
    // With stops at 500, a form ending at 620 is cut short, and so is one with no end.
    return end == page.events.end() || std::int64_t{end->at} > stops;
  };
  std::int64_t pos = page.body;
  auto event = page.events.begin();
  auto first = firsts.begin();
  for (;;) {
    // At equal positions the event goes first.
    const bool firstNext =
        first != firsts.end() && (event == page.events.end() ||
                                  static_cast<std::int64_t>(first->at) < std::int64_t{event->at});
    if (firstNext) {
      // A font already written needs no break here; its selection stays in the current run.
      if (!rules_.fontWritten(first->font)) {
        copy(pos, static_cast<std::int64_t>(first->at));
        selectFont(first->font);
        // These are the lengths of fnt1 with its operand and of a one-byte fnt_num.
        pos = static_cast<std::int64_t>(first->at) + (first->font > kLastNumberedFont ? 2 : 1);
      }
      ++first;
    } else if (event != page.events.end()) {
      if (event->kind == PageEvent::Kind::kFont) {
        copy(pos, event->at);
        selectFont(event->font);
        pos = std::int64_t{event->at} + event->length;
      } else if (event->kind == PageEvent::Kind::kDrop) {
        copy(pos, event->at);
        pos = std::int64_t{event->at} + event->length;
      } else if (event->kind == PageEvent::Kind::kFormStart && cutShort(event)) {
        // Left as it stands, as is its end, which the copy does not reach.
      } else {
        pos = takeDefinition(*event, pos, slot, h, v);
      }
      ++event;
    } else {
      break;
    }
  }
  // The run ends before the command the walk stopped at, so the eop is not copied.
  copy(pos, page.end.at);
  endPage(page.end);
  if (travels_) {
    // Set only after the copy, because takeDefinition would otherwise drop the page's own
    // definitions; a second placement does leave them out.
    defined_[static_cast<std::size_t>(slot)] = true;
  }
  if (!quiet_) {
    std::fputs("] ", err_);
    std::fflush(err_);
    progressColumn_ += 2;
  }
}

}  // namespace folvex
