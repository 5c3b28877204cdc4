#pragma once

// The colour each input page starts in, as dvips computes it when it prints that page alone
// (dvips -pp): the global colour, the colour stack and the page background that the colour
// specials of every page before it, in input order, leave. A placed page is made to start in
// its own, with the fewest specials, so that it prints as in its document.
//
// Computed only when a run asks: a run that places pages in input order without gaps starts
// each of them in its own state already, and writes no special of this kind. The states are
// kept as positions in the input, a few bytes for each page that changes them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/page_rules.hpp"

namespace folvex {

// How many threads scan the pages for their colours. The defaults are where it
// pays on real files; tests and the fuzz harness lower them.
struct ColourScanLimits {
  std::size_t bytesPerThread = std::size_t{1} << 20;  // of pages to scan
  unsigned threads = 16;                              // at most, and no more than processors
};

class ColourStates {
 public:
  // in, pages and rules must outlive this object.
  ColourStates(DviReader& in, const PageDirectory& pages, const PageRules& rules,
               ColourScanLimits limits = {});
  ColourStates(const ColourStates&) = delete;
  ColourStates& operator=(const ColourStates&) = delete;

  // Indices into the tables below; 0 is the empty stack, the default global colour (Black) and
  // no background.
  struct State {
    std::uint32_t stack = 0;
    std::uint32_t global = 0;
    std::uint32_t background = 0;
    bool operator==(const State&) const = default;
  };

  // The state at the bop of the page with this 0-based index; at totalPages, the state after
  // the last page. A page that cannot be walked to its eop leaves the state its specials before
  // that point leave.
  State at(std::int32_t page) {
    // Most often, in a file whose colours never change: no look at the table.
    if (changes_.size() == 1 && (none_ || page <= scanned_)) {
      return changes_.front().second;
    }
    return lookUp(page);
  }

  // Writes the specials that take the output from state from to state to, at the head of a
  // placement: a pop for each entry of from above the bottom part the two stacks share, the
  // global colour where it differs (which needs an empty stack), a push for each entry of to
  // above that part, bottom first, and the background where it differs. Every colour is the
  // input's text, byte for byte; the defaults are written as "color Black" and
  // "background gray 1". Nothing when the states agree.
  void writeChange(DviWriter& out, const State& from, const State& to) {
    if (!(from == to)) {
      writeDifference(out, from, to);
    }
  }

  // writeChange from the state the page after last starts in (the defaults where last is -1)
  // to the one page starts in, for a placement of page after one of last. Once a look has found
  // no colour special in the file, nothing at all.
  void writeChange(DviWriter& out, std::int32_t last, std::int32_t page) {
    if (!sameEverywhere_) {
      writeChange(out, last < 0 ? State{} : at(last + 1), at(page));
    }
  }

  // Where the walks of the pages scanned ended, for the copy to take (PageRules::copyHint):
  // pages from 0 up to pagesWalked() were walked, in memory, and those whose walk reached the
  // eop have it noted.
  const PageEnds& pageEnds() const { return ends_; }
  std::int32_t pagesWalked() const { return walked_; }

  // What a state holds, bottom first, as the input positions and lengths of its colours: for
  // tests. A position of -1 stands for a default.
  struct Colour {
    std::int64_t pos = -1;
    std::uint32_t length = 0;
    bool operator==(const Colour&) const = default;
  };
  std::vector<Colour> stackOf(const State& s) const;
  Colour globalOf(const State& s) const { return specs_[s.global]; }
  Colour backgroundOf(const State& s) const { return specs_[s.background]; }

  // What a page's colour specials do to the state it starts in.
  struct PageColours {
    std::int32_t page = 0;
    std::uint32_t pops = 0;  // entries popped below the page's own pushes
    bool reset = false;      // a global colour, which emptied the stack
    Colour global;
    std::vector<Colour> pushes;  // the page's own entries left at its end, bottom first
    bool hasBackground = false;
    Colour background;
    bool changes() const { return pops > 0 || reset || !pushes.empty() || hasBackground; }
  };

 private:
  struct Node {
    std::uint32_t parent;
    std::uint32_t spec;
  };

  State lookUp(std::int32_t page);
  // Computes the states up to the bop of page target.
  void scanTo(std::int32_t target);
  // The pages from first to last (exclusive) that change the state, in order; where the input
  // is in memory, their ends are noted as well.
  std::vector<PageColours> scanPages(std::int32_t first, std::int32_t last);
  void writeDifference(DviWriter& out, const State& from, const State& to);
  // One page, read through in_ a block at a time: for input that is not in memory.
  PageColours readPage(std::int32_t page) const;
  State apply(const PageColours& p, State s);
  std::uint32_t addSpec(const Colour& c);
  bool sameText(const Colour& a, const Colour& b) const;
  // Writes an xxx1, or an xxx4 where it needs one, of text and then the colour c's bytes.
  void writeSpecial(DviWriter& out, std::string_view text, const Colour& c);

  DviReader& in_;
  const PageDirectory& pages_;
  const PageRules& rules_;
  ColourScanLimits limits_;
  std::vector<Colour> specs_{Colour{}};
  std::vector<Node> nodes_{Node{0, 0}};
  // The state from each page on whose bop it changes, by page.
  std::vector<std::pair<std::int32_t, State>> changes_{{0, State{}}};
  std::int32_t scanned_ = 0;     // states are known for the bops of pages 0 to scanned_
  bool none_ = false;            // no colour special anywhere from scanned_ on
  bool sameEverywhere_ = false;  // none_, and no change before scanned_ either
  PageEnds ends_;
  std::int32_t walked_ = 0;
};

}  // namespace folvex
