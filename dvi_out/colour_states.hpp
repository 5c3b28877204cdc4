#pragma once

// The colour each input page starts in, as dvips computes it when it prints that page alone
// (dvips -pp): the global colour, the colour stack and the page background that the colour
// specials of every page before it, in input order, leave. A placed page is made to start in
// its own, with the fewest specials, so that it prints as in its document.
//
// Computed only when a run asks: a run that places pages in input order without gaps starts
// each of them in its own state already, and writes no special of this kind. What each page's
// specials do comes from its walk (PageRecords); the states are kept as positions in the input,
// a few bytes for each page that changes them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/colour_specials.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/page_records.hpp"

namespace folvex {

class ColourStates {
 public:
  // in and records must outlive this object.
  ColourStates(DviReader& in, PageRecords& records);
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

  // The state at the bop of the page with this slot; at the page after the last placed, the
  // state after that one. A page that cannot be walked to its eop leaves the state its specials
  // before that point leave.
  State at(std::int32_t slot);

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
  // to the one the page at slot starts in, for a placement of that page after one of last.
  // Nothing at all where no page may hold a colour special.
  void writeChange(DviWriter& out, std::int32_t last, std::int32_t slot) {
    if (records_.coloursAnywhere()) {
      writeChange(out, last < 0 ? State{} : at(last + 1), at(slot));
    }
  }

  // What a state holds, bottom first, as the input positions and lengths of its colours: for
  // tests. A position of -1 stands for a default.
  std::vector<Colour> stackOf(const State& s) const;
  Colour globalOf(const State& s) const { return specs_[s.global]; }
  Colour backgroundOf(const State& s) const { return specs_[s.background]; }

 private:
  struct Node {
    std::uint32_t parent;
    std::uint32_t spec;
  };

  // Works out the states up to the bop of the page at target.
  void foldTo(std::int32_t target);
  void writeDifference(DviWriter& out, const State& from, const State& to);
  State apply(const PageColours& p, State s);
  std::uint32_t addSpec(const Colour& c);
  bool sameText(const Colour& a, const Colour& b);
  // Writes an xxx1, or an xxx4 where it needs one, of text and then the colour c's bytes.
  void writeSpecial(DviWriter& out, std::string_view text, const Colour& c);

  DviReader& in_;
  PageRecords& records_;
  std::vector<Colour> specs_{Colour{}};
  std::vector<Node> nodes_{Node{0, 0}};
  // The state from each page on whose bop it changes, by page.
  std::vector<std::pair<std::int32_t, State>> changes_{{0, State{}}};
  std::int32_t folded_ = 0;  // states are known for the bops of pages 0 to folded_
};

}  // namespace folvex
