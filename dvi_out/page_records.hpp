#pragma once

// What each page of the input holds that the output needs, found by one walk of the page: where
// its commands end and how, the commands a copy cannot take byte for byte (a font's first
// selection on the page, fnt1 of a font up to 63, fnt_def, a special that leaves the page), what
// its colour specials do, and on the first page the setup specials. The copier, the colour
// states and the head of the first output page read these records; nothing else walks a page.
//
// Pages are walked in input order, a chunk of them at a time: by the copier itself when it needs
// a chunk nobody has taken, or, on a large input held in memory, by helper threads that take the
// chunks as they come. A helper that shares a processor with another thread therefore holds up no
// one for long: the copier takes the next free chunk itself. Every value that bounds a read (a
// length, an opcode, a pointer) is read once, by the walk, and the record carries the value that
// was checked, so an input that changes under the run never leads a consumer out of its bounds.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/colour_specials.hpp"
#include "dvi_out/page_definitions.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/setup_specials.hpp"
#include "os/threads.hpp"

namespace folvex {

// Which pages a run walks, and what it needs of them, as its placements say.
struct WalkPlan {
  std::int32_t firstSlot = -1;  // the page of the first placement; -1 when nothing is placed
  std::int32_t lastSlot = -1;   // the highest page placed
  // No placement takes a page before the one placed before it: a page's record is done with
  // once the copier has gone past it.
  bool forward = true;
  // Some placement is of another page than the one after the page placed before it, or the
  // first is of another page than the first: the colours that pages start in are needed, and
  // every page up to the last placed is walked for its colour specials.
  bool colours = false;
  // How often each page is placed, by page, up to kManyUses: a page placed that often or more is
  // held to the end of the run.
  static constexpr std::uint8_t kManyUses = 255;
  std::vector<std::uint8_t> uses;
  // The usual runs, which place every page up to lastSlot once, in order or reversed, leave uses
  // empty.
  bool eachOnce = false;
  std::uint8_t usesOf(std::int32_t slot) const {
    return eachOnce ? static_cast<std::uint8_t>(slot <= lastSlot)
                    : uses[static_cast<std::size_t>(slot)];
  }
  bool placed(std::int32_t slot) const { return usesOf(slot) != 0; }
  // The pages placed at an offset, by page, or every placed page where everyShifted; none where
  // shifted is empty and everyShifted false. Their forms are defined where their document
  // defines them.
  std::vector<std::uint8_t> shifted;
  bool everyShifted = false;
  bool anyShifted() const { return everyShifted || !shifted.empty(); }
  bool shiftedAt(std::int32_t slot) const {
    return everyShifted ? placed(slot)
                        : !shifted.empty() && shifted[static_cast<std::size_t>(slot)] != 0;
  }
};

// When helper threads walk the pages, and how the work is cut. The defaults are what pays on
// real files; tests and the fuzz harness lower them, so that small inputs take every path.
enum class WalkHelpers { kWhenTheyPay, kAlways, kNever };
struct WalkLimits {
  WalkHelpers use = WalkHelpers::kWhenTheyPay;
  // Below this many bytes of pages to walk, starting a thread costs more than it saves.
  std::size_t leastBytes = std::size_t{4} << 20;
  // The pages of a chunk: about this many bytes, at least one page.
  std::size_t chunkBytes = std::size_t{256} << 10;
  // In a run that goes forward, chunks walked ahead of the copier at most: the records held stay
  // a few megabytes of input's worth.
  std::size_t ahead = 32;
  unsigned threads = 16;  // helpers at most, and no more than the other processors
};

// The 0-based place of a page in the input is its slot, throughout.

// Where a page's walk stopped, and why. at is kNotWalked for a page not walked.
struct WalkEnd {
  static constexpr std::int64_t kNotWalked = -1;
  enum class How : std::uint8_t {
    kEop,  // the page's eop is at `at`
    kBad,  // the byte at `at` starts no command of a page: a copy loses sync there
    // The command at `at` does not lie whole in the input: a copy writes `keeps` bytes of it,
    // then meets the end of the input.
    kCut,
  };
  std::int64_t at = kNotWalked;
  How how = How::kEop;
  std::uint32_t keeps = 0;
  std::uint8_t command = 0;  // for kBad, the byte at `at`
  bool operator==(const WalkEnd&) const = default;
};

// A command of a page that a copy does not take byte for byte, at input position at.
struct PageEvent {
  enum class Kind : std::uint8_t {
    // A selection of font, length bytes long, which a copy writes as fnt_num or fnt1 and before
    // which it defines the font when the output has not defined it yet: any fnt1 of a font up to
    // 63, or a font's first selection on the page.
    kFont,
    kDrop,  // a fnt_def or a special that leaves the page, length bytes long: not copied
    // A definition of the page (page_definitions.hpp), length bytes long: not copied where the
    // output holds the page's definitions already. A form is also defined where the page's
    // document defines it, at a placement with an offset.
    kDefinition,
    kFormDefinition,
    // Where a form that stays with its page starts and ends, its first special's opcode and the
    // end of its last: at a placement with an offset, the offset is undone between them.
    kFormStart,
    kFormEnd,
  };
  std::int32_t at = 0;
  std::uint32_t length = 0;
  Kind kind = Kind::kFont;
  std::uint8_t font = 0;
  bool operator==(const PageEvent&) const = default;
};

// A placed page, as its walk found it: its commands from body to end.at, in which events stand,
// in input order, and which fonts they select: those up to 63 as bits, and where it selects
// any from 64 on, all of them in wideFonts.
struct PageRecord {
  std::int64_t body = 0;
  WalkEnd end;
  std::span<const PageEvent> events;
  std::uint64_t fonts = 0;
  const FontSet* wideFonts = nullptr;
  // Whether the output has defined every font the page selects.
  bool fontsWithin(const FontSet& written) const {
    return wideFonts != nullptr ? wideFonts->within(written) : (fonts & ~written.words[0]) == 0;
  }
};

class PageRecords {
 public:
  // in, pages and rules must outlive this object. Helper threads, where they pay, start here.
  PageRecords(DviReader& in, const PageDirectory& pages, const PageRules& rules, WalkPlan plan,
              const WalkLimits& limits = {});
  // Stops the helpers, whatever they are doing.
  ~PageRecords();
  PageRecords(const PageRecords&) = delete;
  PageRecords& operator=(const PageRecords&) = delete;

  const WalkPlan& plan() const { return plan_; }
  std::int32_t totalPages() const { return pages_.totalPages; }
  // Whether any page before the last placed may hold a colour special, where the plan asks for
  // colours: when none may, every page starts in the default colours.
  bool coloursAnywhere() const { return plan_.colours && lastColourWord_ >= 0; }

  // The record of a placed page for one of its placements, walked now where nobody has walked
  // it yet. Valid until the next call, which gives up the records of a chunk whose pages have
  // no placement left.
  PageRecord record(std::int32_t slot);

  // Where the page at slot first selects each font, up to the end its record gives, in input
  // order; but a fnt1 of a font up to 63, which is one of its events. For the copy of a page that
  // selects a font the output has not defined yet: walked again to find it, which happens once
  // for each font at most, as a font once defined stays defined.
  std::vector<FontSelection> fontSelections(std::int32_t slot, const WalkEnd& end);

  // Calls changed(slot, colours) for each page from `from` up to `to` (exclusive) whose colour
  // specials change the colours it starts in, in input order; walks what nobody has walked yet.
  // Only where the plan asks for colours.
  template <class Changed>
  void colourChanges(std::int32_t from, std::int32_t to, Changed&& changed) {
    for (std::size_t c = chunkOf(from); c < chunkCount_ && chunks_[c].first < to; ++c) {
      reach(c);
      const Chunk& chunk = ready(c);
      for (const SlotColours& s : chunk.colours) {
        if (s.slot >= from && s.slot < to) {
          changed(s.slot, s.colours);
        }
      }
      // Folded past it, a chunk whose pages have no placement left is done with.
      if (chunk.uses == 0 && foldedPast(chunk, to, definedTo_)) {
        release(c);
      }
    }
    foldedTo_ = std::max(foldedTo_, to);
  }

  // Whether pages placed out of order may need the definitions of pages not placed before them.
  bool definitionsAnywhere() const { return plan_.colours && lastSpecialWord_ >= 0; }

  // Calls each(slot, definition) for each definition of the pages from `from` up to `to`
  // (exclusive), in input order; walks what nobody has walked yet. Only where
  // definitionsAnywhere().
  template <class Each>
  void definitions(std::int32_t from, std::int32_t to, Each&& each) {
    for (std::size_t c = chunkOf(from); c < chunkCount_ && chunks_[c].first < to; ++c) {
      reach(c);
      const Chunk& chunk = ready(c);
      for (const SlotDefinition& d : definitions_[c]) {
        if (d.slot >= from && d.slot < to) {
          each(d.slot, d.definition);
        }
      }
      if (chunk.uses == 0 && foldedPast(chunk, foldedTo_, to)) {
        release(c);
      }
    }
    definedTo_ = std::max(definedTo_, to);
  }

  // The first page's specials that head the first output page: its landscape special, when the
  // input phase found one, as the walk met it (none where the walk did not reach it), and the
  // setup specials that leave it, in input order.
  struct FirstPageHead {
    std::optional<InputSpecial> landscape;
    // The landscape special runs past the end of the input: a copy writes what there is of it.
    bool landscapeCut = false;
    std::vector<InputSpecial> setup;
  };
  const FirstPageHead& firstPageHead();

  // How many helper threads walk: for tests.
  std::size_t helpers() const { return helpers_.size(); }

 private:
  enum class Walk : std::uint8_t { kNone, kColours, kCopy };
  struct SlotRecord {
    std::int32_t slot;
    std::uint32_t endOffset;  // where the walk stopped, from the page's body on
    std::uint64_t fonts;      // the fonts up to 63 that the page selects
    std::uint32_t firstEvent;
    std::uint32_t events;
    std::uint32_t keeps;
    WalkEnd::How how;
    std::uint8_t command;
    bool wideFonts;  // those from 64 up are in the chunk's wideFonts, under the page's slot
  };
  struct SlotColours {
    std::int32_t slot;
    PageColours colours;
  };
  struct SlotFonts {
    std::int32_t slot;
    FontSet fonts;
  };
  struct SlotDefinition {
    std::int32_t slot;
    Definition definition;
  };
  struct Chunk {
    std::int32_t first = 0;  // the pages from first up to last (exclusive) that the plan walks
    std::int32_t last = 0;
    std::atomic<int> state{0};        // kFree, kTaken, kDone
    std::vector<SlotRecord> records;  // of the placed pages, by slot
    std::vector<PageEvent> events;
    std::vector<SlotColours> colours;  // of the pages that change the colours, by slot
    std::vector<SlotFonts> wideFonts;
    // The placements of its pages still to come, by the copier; kHeld where some page is placed
    // too often to count, which keeps the chunk's records to the end.
    static constexpr std::uint32_t kHeld = ~std::uint32_t{0};
    std::uint32_t uses = 0;
    std::size_t cursor = 0;  // where the copier's last record was
  };
  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kDone = 2;
  class Bytes;
  class Walker;

  std::int64_t bodyOf(std::int32_t slot) const {
    return std::int64_t{pages_.bopPositions[static_cast<std::size_t>(slot)]} + kBopLength;
  }
  // A colour special's text, and so its word, comes after the start of its page's body; so does
  // a definition's.
  bool readsColours(std::int32_t slot) const {
    return plan_.colours && slot <= plan_.lastSlot && bodyOf(slot) <= lastColourWord_;
  }
  bool readsDefinitions(std::int32_t slot) const {
    return plan_.colours && slot <= plan_.lastSlot && bodyOf(slot) <= lastSpecialWord_;
  }
  // Whether both folds, of the colours and of the definitions, have passed the chunk.
  bool foldedPast(const Chunk& chunk, std::int32_t colours, std::int32_t definitions) const {
    return (!coloursAnywhere() || chunk.last <= colours) &&
           (!definitionsAnywhere() || chunk.last <= definitions);
  }
  Walk walkOf(std::int32_t slot) const {
    if (plan_.placed(slot)) {
      return Walk::kCopy;
    }
    return readsColours(slot) || readsDefinitions(slot) ||
                   (slot == 0 && rules_.firstPageSpecialsLeave())
               ? Walk::kColours
               : Walk::kNone;
  }
  std::size_t chunkOf(std::int32_t slot) const;
  // The copier has come to chunk c: where the helpers keep near it, they may walk further.
  void reach(std::size_t c) {
    if (near_ && copierAt_.load(std::memory_order_relaxed) != c) {
      copierAt_.store(c, std::memory_order_release);
      if (!helpers_.empty()) {
        wake();
      }
    }
  }
  // Wakes every thread in waitUntil, to look again at what it waits for.
  void wake();
  // Where a thread waits: until done() holds, which another thread makes true and then wakes it.
  // Not the atomics' wait, which loses wake-ups in some C++ libraries without a futex.
  template <typename Done>
  void waitUntil(Done done) {
    std::unique_lock<std::mutex> lock(waits_);
    moved_.wait(lock, done);
  }
  // The chunk, walked: by this thread when it is free, else once its helper is done.
  const Chunk& ready(std::size_t c) {
    const Chunk& chunk = chunks_[c];
    return chunk.state.load(std::memory_order_acquire) == kDone ? chunk : walkOrWait(c);
  }
  const Chunk& walkOrWait(std::size_t c);
  bool take(std::size_t c);
  void walkChunk(std::size_t c);
  // Gives up what the chunk holds.
  void release(std::size_t c);
  void help();
  // A free chunk within limits_.ahead of chunk at, taken: after it, or also before it where the
  // run does not go forward; chunkCount_ where none is that near.
  std::size_t takeNear(std::size_t at);

  DviReader& in_;
  const PageDirectory& pages_;
  const PageRules& rules_;
  WalkPlan plan_;
  WalkLimits limits_;
  // The whole input, where it is held in memory; empty when it is read a block at a time, which
  // only the thread that owns in_ may do.
  std::span<const std::uint8_t> whole_;
  // Where the input's last "color" or "background" stands; -1 for none. An input read in
  // blocks is not looked through for it.
  std::int64_t lastColourWord_ = std::numeric_limits<std::int64_t>::max();
  // The same for the last word of a colour special or a definition (colour_search.hpp).
  std::int64_t lastSpecialWord_ = std::numeric_limits<std::int64_t>::max();
  std::unique_ptr<Chunk[]> chunks_;
  // By chunk, the definitions of its pages walked for them, in input order; only where any page
  // may need them.
  std::unique_ptr<std::vector<SlotDefinition>[]> definitions_;
  std::size_t chunkCount_ = 0;
  FirstPageHead head_;
  // Where the helpers walk: near the copier, within limits_.ahead chunks, in a run whose pages
  // are not all needed at once for their colours (ahead of it, where the run goes forward); else
  // everything, in input order.
  bool near_ = true;
  std::atomic<std::size_t> nextForHelpers_{0};
  std::atomic<std::size_t> free_{0};      // chunks nobody has taken
  std::atomic<std::size_t> copierAt_{0};  // the chunk of the copier's last record or fold
  std::atomic<bool> stop_{false};
  std::mutex waits_;
  std::condition_variable moved_;
  std::size_t current_ = 0;        // the chunk of the copier's last record
  std::int32_t currentFirst_ = 0;  // and its pages, held here for the next record
  std::int32_t currentLast_ = 0;
  std::int32_t foldedTo_ = 0;             // the colour fold has passed the pages before it
  std::int32_t definedTo_ = 0;            // and the fold of the definitions
  std::size_t giveUp_ = ~std::size_t{0};  // a chunk done with, given up at the next record
  std::vector<std::unique_ptr<os::Thread>> helpers_;  // last: they start once the rest exists
};

}  // namespace folvex
