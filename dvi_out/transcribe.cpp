#include "dvi_out/transcribe.hpp"

#include <string>
#include <vector>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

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

PageCopier::PageCopier(DviReader& in, DviWriter& out, FontDefinitions& fonts, PageRules& rules,
                       PageRecords& records, ColourStates& colours, bool quiet, std::FILE* err)
    : in_(in),
      out_(out),
      fonts_(fonts),
      rules_(rules),
      records_(records),
      colours_(colours),
      quiet_(quiet),
      err_(err) {}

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

void PageCopier::transcribePage(std::int32_t slot) {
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
  std::int64_t pos = page.body;
  auto event = page.events.begin();
  auto first = firsts.begin();
  for (;;) {
    const bool firstNext =
        first != firsts.end() && (event == page.events.end() ||
                                  static_cast<std::int64_t>(first->at) < std::int64_t{event->at});
    if (firstNext) {
      if (!rules_.fontWritten(first->font)) {
        copy(pos, static_cast<std::int64_t>(first->at));
        selectFont(first->font);
        pos = static_cast<std::int64_t>(first->at) + (first->font > kLastNumberedFont ? 2 : 1);
      }
      ++first;
    } else if (event != page.events.end()) {
      copy(pos, event->at);
      if (event->kind == PageEvent::Kind::kFont) {
        selectFont(event->font);
      }
      pos = std::int64_t{event->at} + event->length;
      ++event;
    } else {
      break;
    }
  }
  copy(pos, page.end.at);
  endPage(page.end);
  if (!quiet_) {
    std::fputs("] ", err_);
    std::fflush(err_);
    progressColumn_ += 2;
  }
}

}  // namespace folvex
