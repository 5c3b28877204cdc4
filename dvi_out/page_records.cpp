#include "dvi_out/page_records.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "dvi_in/dvi_format.hpp"
#include "dvi_out/colour_search.hpp"

namespace folvex {
namespace {

// How a walk takes the command it stopped at.
struct Stop {
  enum Kind : std::uint8_t {
    kEop,
    kBad,
    kCut,      // see WalkEnd::How::kCut; keeps as there
    kMore,     // the command lies whole in the input but not in the bytes at hand
    kRewrite,  // fnt1 of a font up to 63, two bytes
    kDrop,     // a fnt_def of length bytes
    kStep,     // a command of length bytes the walk goes on past (a special, where whole)
    // A special whose text lies whole in the input but not the nine bytes from its start on: a
    // copy meets the end of the input before it writes any of it, but a look at the page's
    // specials takes it and goes on past it.
    kScanOn,
  };
  Kind kind = kBad;
  std::uint64_t length = 0;
  std::uint32_t keeps = 0;
  std::uint8_t font = 0;
  std::uint8_t command = 0;  // the opcode, as read
  std::uint8_t head = 0;     // for a special, the bytes before its text; 0 for anything else
};

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t k) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k; ++i) {
    v = v * 256 + bytes[i];
  }
  return v;
}

// The command at bytes[q], where a walk stopped. inputLeft is how many bytes the input holds
// from q on, of which bytes holds bytes.size() - q; the commands are those a copy of the page
// meets, one at a time, and what it does where the input ends inside one is what the copy does.
// Each byte is read once, and what is told of the command is what was read.
Stop stopAt(std::span<const std::uint8_t> bytes, std::size_t q, std::uint64_t inputLeft,
            const CommandLengths& lengths) {
  const std::uint8_t c = bytes[q];
  const std::uint64_t held = bytes.size() - q;
  Stop stop;
  stop.command = c;
  // n bytes from q on: cut (a copy writes keeps of them), in the input only, or at hand.
  const auto need = [&](std::uint64_t n, std::uint64_t keeps) {
    if (n > inputLeft) {
      stop.kind = Stop::kCut;
      stop.keeps = static_cast<std::uint32_t>(keeps);
      return false;
    }
    if (n > held) {
      stop.kind = Stop::kMore;
      return false;
    }
    return true;
  };
  if (c == op::eop) {
    stop.kind = Stop::kEop;
    return stop;
  }
  if (const int n = lengths[c]; n > 0) {
    // A copy writes the opcode and what there is of its parameters.
    if (need(static_cast<std::uint64_t>(n), inputLeft)) {
      stop.kind = Stop::kStep;
      stop.length = static_cast<std::uint64_t>(n);
    }
    return stop;
  }
  if (c >= op::fnt_num_0 && c <= op::fnt1) {
    if (need(c == op::fnt1 ? 2 : 1, 0)) {
      stop.kind = Stop::kRewrite;
      stop.length = c == op::fnt1 ? 2 : 1;
      stop.font = c == op::fnt1 ? bytes[q + 1] : static_cast<std::uint8_t>(c - op::fnt_num_0);
    }
    return stop;
  }
  if (c >= op::xxx1 && c <= op::xxx4) {
    const std::size_t k = c - op::xxx1 + 1u;
    if (!need(1 + k, 0)) {
      return stop;
    }
    stop.head = static_cast<std::uint8_t>(1 + k);
    stop.length = stop.head + bigEndian(bytes.data() + q + 1, k);
    // The landscape test reads nine bytes from the text's start, whatever its length, before a
    // copy writes anything of the special.
    const std::uint64_t prefixEnd = stop.head + std::uint64_t{sizeof(SpecialPrefix)};
    const std::uint64_t looked = std::max(stop.length, prefixEnd);
    if (looked > inputLeft) {
      if (stop.length <= inputLeft) {
        stop.kind = Stop::kScanOn;
      } else {
        stop.kind = Stop::kCut;
        stop.keeps = prefixEnd <= inputLeft ? static_cast<std::uint32_t>(inputLeft) : 0U;
      }
      return stop;
    }
    stop.kind = looked > held ? Stop::kMore : Stop::kStep;
    return stop;
  }
  if (c >= op::fnt_def1 && c <= op::fnt_def4) {
    const int k = static_cast<int>(c - op::fnt_def1 + 1);
    const auto names = static_cast<std::size_t>(fontDefAreaLength(k));
    if (!need(names + 2, 0)) {
      return stop;
    }
    stop.length =
        static_cast<std::uint64_t>(fontDefLength(k, bytes[q + names], bytes[q + names + 1]));
    // A copy skips it by its length, and meets the end of the input past it.
    stop.kind = stop.length > inputLeft ? Stop::kCut : Stop::kDrop;
    return stop;
  }
  stop.kind = Stop::kBad;
  return stop;
}

// A special that is read a window at a time rather than in one view: more than this, of which an
// input read in blocks has no view.
constexpr std::uint64_t kLongSpecial = std::uint64_t{1} << 16;

// A special's text read through the input a window at a time, for a special longer than one.
class WindowedText {
 public:
  WindowedText(DviReader& in, std::int64_t start, std::uint64_t size)
      : in_(in), start_(start), size_(size) {}
  std::uint64_t size() const { return size_; }
  std::span<const std::uint8_t> from(std::uint64_t offset) {
    std::span<const std::uint8_t> bytes =
        in_.viewFrom(start_ + static_cast<std::int64_t>(offset), 1);
    if (bytes.empty()) {
      // The input lost its bytes meanwhile: read as blanks, which no reading takes for a word.
      static constexpr std::uint8_t kBlank[1] = {' '};
      return kBlank;
    }
    return bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - offset)));
  }

 private:
  DviReader& in_;
  std::int64_t start_;
  std::uint64_t size_;
};

}  // namespace

// The bytes a walk reads the input through: the input whole, or views of an input read in
// blocks, which only the thread that owns the reader may take.
class PageRecords::Bytes {
 public:
  explicit Bytes(PageRecords& o)
      : in_(o.in_),
        whole_(o.whole_),
        length_(o.whole_.empty() ? o.in_.inputLength()
                                 : static_cast<std::int64_t>(o.whole_.size())) {}
  std::int64_t length() const { return length_; }
  bool whole() const { return !whole_.empty(); }
  // The bytes from pos on, at least least of them where the input has them: a view that starts
  // at base. Empty where the input cannot give them.
  std::span<const std::uint8_t> from(std::int64_t pos, std::size_t least, std::int64_t& base) {
    if (!whole_.empty()) {
      base = 0;
      return whole_;
    }
    base = pos;
    return in_.viewFrom(pos, least);
  }

 private:
  DviReader& in_;
  std::span<const std::uint8_t> whole_;
  std::int64_t length_;
};

// Walks the pages of one chunk and fills its stores.
class PageRecords::Walker {
 public:
  Walker(PageRecords& owner, Chunk& chunk)
      : o_(owner),
        chunk_(chunk),
        bytes_(owner),
        definitions_(owner.definitionsAnywhere() || owner.plan_.anyShifted()) {}

  // The chunk's place among the owner's.
  std::size_t chunkIndex() const { return static_cast<std::size_t>(&chunk_ - o_.chunks_.get()); }

  void walkChunk() {
    // A record for each page at most, and about as many events: grown page by page, the copies
    // cost more on small pages than their walks.
    const auto pages = static_cast<std::size_t>(chunk_.last - chunk_.first);
    chunk_.records.reserve(pages);
    chunk_.events.reserve(pages);
    std::array<std::int32_t, kWalkWays> group{};
    std::size_t ways = 0;
    bool plain = true;
    const auto walkGroup = [&] {
      if (plain) {
        walkPlainPages(std::span(group).first(ways));
      } else {
        walkPages(std::span(group).first(ways));
      }
      ways = 0;
      plain = true;
    };
    for (std::int32_t slot = chunk_.first; slot < chunk_.last; ++slot) {
      const Walk walk = o_.walkOf(slot);
      if (walk == Walk::kNone) {
        continue;
      }
      group[ways++] = slot;
      plain = plain && bytes_.whole() && walk == Walk::kCopy && !looksFurther(o_, slot) &&
              !looksForDefinitions(slot);
      // Side by side where the input is whole; one at a time through views otherwise.
      if (ways == kWalkWays || !bytes_.whole()) {
        walkGroup();
      }
    }
    if (ways > 0) {
      walkGroup();
    }
  }

 private:
  // One page's walk under way.
  struct Page {
    std::int32_t slot = 0;
    bool placed = false;
    bool copying = false;  // its copy goes on here: the walk notes what the copy must look at
    bool colours = false;
    bool head = false;         // the first page, whose specials may leave it
    bool definitions = false;  // its definitions may be needed before a page placed before it
    bool forms = false;        // placed at an offset: its forms' places are needed
    bool looksForDefinitions = false;  // either, where the walks may look for them
    std::int64_t formsBefore = 0;      // for those only, the forms whose first special ends by it
    DefinitionNotes found;
    std::int64_t pos = 0;
    WalkEnd end;
    WalkEnd copyEnd;  // where a copy stops, where that is before the walk's end
    FontSet copyFonts;
    WalkNotes notes;
    SpecialList specials;
    std::vector<PageEvent> events;
    PageColours changes;
    // The bytes least must hold from pos on for the next run of the walk.
    std::size_t least = InputOptions::kLeastView;
  };

  void begin(Page& p, std::int32_t slot) {
    p.slot = slot;
    p.placed = o_.walkOf(slot) == Walk::kCopy;
    p.copying = p.placed;
    p.colours = o_.readsColours(slot);
    p.head = slot == 0 && o_.rules_.firstPageSpecialsLeave();
    p.looksForDefinitions = false;
    if (definitions_) {
      beginDefinitions(p, slot);
    }
    p.pos = o_.bodyOf(slot);
    p.end = WalkEnd{};
    p.copyEnd = WalkEnd{};  // copyFonts is read only where this is set
    p.specials.clear();
    p.events.clear();
    p.notes = WalkNotes{};
    p.notes.specials = looksAtSpecials(p) ? &p.specials : nullptr;
    p.least = InputOptions::kLeastView;
  }

  // Whether the walk of a placed page of a whole input looks for its definitions, or for the
  // places of its forms: then it is not the lean walk.
  bool looksForDefinitions(std::int32_t slot) {
    return definitions_ && (o_.readsDefinitions(slot) ||
                            (o_.plan_.shiftedAt(slot) && mayHoldForms(slot, formsEnd(slot))));
  }

  // Whether the walk looks for the page's definitions, and for its forms' places.
  void beginDefinitions(Page& p, std::int32_t slot) {
    p.definitions = o_.readsDefinitions(slot);
    p.formsBefore = std::numeric_limits<std::int64_t>::max();
    p.forms = p.placed && o_.plan_.shiftedAt(slot);
    if (p.forms && !p.definitions) {
      p.formsBefore = formsEnd(slot);
      p.forms = p.colours || p.head || mayHoldForms(slot, p.formsBefore);
    }
    p.looksForDefinitions = p.definitions || p.forms;
    p.found.restart();
  }

  // Where the forms of a page placed at an offset end that its placement looks at: those whose
  // first special ends by the next page's bop, which in a file in order is every one; the input's
  // end where that bop does not come after the page's body.
  std::int64_t formsEnd(std::int32_t slot) const {
    const std::int64_t body = o_.bodyOf(slot);
    if (slot + 1 < o_.pages_.totalPages) {
      const std::int64_t next = o_.pages_.bopPositions[static_cast<std::size_t>(slot) + 1];
      if (next > body) {
        return std::min(next, bytes_.length());
      }
    }
    return bytes_.length();
  }

  // Whether the page may hold such a form, whose first special holds "pdf:" before `before`: a
  // look at the bytes costs less than noting the page's specials in its walk (a two-up run of a
  // large book takes 4% longer with it, 17% with the notes). The bytes are looked through a page,
  // or a kilobyte where pages are smaller, at a time: a look that went on further would read the
  // pages placed at no offset too. Through views, the walk notes them.
  bool mayHoldForms(std::int32_t slot, std::int64_t before) {
    if (!bytes_.whole()) {
      return true;
    }
    const std::int64_t from = std::min(o_.bodyOf(slot), before);
    // The last look tells where the first "pdf:" from here on is, or that none is before its end.
    const bool told =
        from >= pdfFrom_ && nextPdf_ >= from && (nextPdf_ < pdfTo_ || before <= pdfTo_);
    if (!told) {
      // From here on, as far as this page at least.
      constexpr std::int64_t kLook = 1024;
      pdfFrom_ = from;
      pdfTo_ = std::max(before, std::min(from + kLook, bytes_.length()));
      const std::size_t k = firstPdfWord(o_.whole_.subspan(
          static_cast<std::size_t>(from), static_cast<std::size_t>(pdfTo_ - from)));
      nextPdf_ = k == kNoColourWord ? pdfTo_ : from + static_cast<std::int64_t>(k);
    }
    return nextPdf_ < pdfTo_ && nextPdf_ + 4 <= before;
  }

  static FontSet fontsOf(const WalkNotes& n) {
    FontSet f;
    f.words = n.fnt1Fonts;
    f.words[0] |= n.fonts;
    return f;
  }

  // Whether the walk need go on past where the copy stops: for the page's specials.
  // p.definitions and p.forms are set only where p.looksForDefinitions is.
  static bool looksFurther(const Page& p) {
    return p.colours || p.head || (p.looksForDefinitions && p.definitions);
  }
  static bool looksFurther(const PageRecords& o, std::int32_t slot) {
    return o.readsColours(slot) || (slot == 0 && o.rules_.firstPageSpecialsLeave());
  }
  static bool looksAtSpecials(const Page& p) {
    return p.colours || p.head || p.looksForDefinitions;
  }

  // The special whose opcode is at pos, the command length bytes long, with its text at textPos
  // read in text: what it does to the colours, and on the first page whether it leaves it. The
  // nine bytes from its text's start on are at offset prefix of bytes.
  template <class Text>
  void takeSpecial(Page& p, std::int64_t pos, std::uint64_t length, std::int64_t textPos,
                   Text& text, std::span<const std::uint8_t> bytes, std::size_t prefix) {
    if (p.colours) {
      if (const ColourSpecial c = readColourSpecial(text); c.kind != ColourSpecial::kNone) {
        p.changes.take(c, textPos);
      }
    }
    // Within a form a special is the form's, which neither travels nor leaves the page alone.
    const DefinitionSpecial definition =
        p.looksForDefinitions ? readDefinitionSpecial(text) : DefinitionSpecial::kNone;
    if (p.head && takeHeadSpecial(p, pos, length, text, bytes, prefix, p.found.inForm())) {
      return;
    }
    if (definition != DefinitionSpecial::kNone) {
      noteDefinition(p, definition, pos, length);
    }
  }

  // What a page's definition is to its walk: one of its definitions, and in its copy an event.
  void noteDefinition(Page& p, DefinitionSpecial kind, std::int64_t pos, std::uint64_t length) {
    const bool single = !p.found.inForm() && (kind == DefinitionSpecial::kObject ||
                                              kind == DefinitionSpecial::kPostScript);
    if (single && !p.definitions) {
      return;  // kept for the forms' sake only
    }
    if (kind == DefinitionSpecial::kFormStart && !p.found.inForm() &&
        pos + static_cast<std::int64_t>(length) > p.formsBefore) {
      return;
    }
    p.found.take(kind, pos, length);
    if (single && p.copying) {
      p.events.push_back({static_cast<std::int32_t>(pos),
                          static_cast<std::uint32_t>(length),
                          PageEvent::Kind::kDefinition,
                          0});
    }
  }

  // The first page's special, when it leaves the page for the head of the first output page:
  // a form's own specials set up nothing.
  template <class Text>
  bool takeHeadSpecial(Page& p, std::int64_t pos, std::uint64_t length, Text& text,
                       std::span<const std::uint8_t> bytes, std::size_t prefix, bool inForm) {
    const PageRules& rules = o_.rules_;
    bool leaves = false;
    if (rules.landscapeLeaves() && isLandscape(prefixAt(bytes, prefix))) {
      leaves = true;
      if (pos == rules.landscapeHead()) {
        o_.head_.landscape = InputSpecial{pos, static_cast<std::int64_t>(length)};
      }
    } else if (rules.setupLeaves() && !inForm && isSetupSpecial(text)) {
      leaves = true;
      o_.head_.setup.push_back({pos, static_cast<std::int64_t>(length)});
    }
    if (leaves && p.copying) {
      p.events.push_back({static_cast<std::int32_t>(pos),
                          static_cast<std::uint32_t>(length),
                          PageEvent::Kind::kDrop,
                          0});
    }
    return leaves;
  }

  // The specials a run of the walk over bytes, whose first is at input position base, noted:
  // they lie whole in bytes, with the nine bytes from their text's start on.
  void takeRun(Page& p, std::span<const std::uint8_t> bytes, std::int64_t base) {
    for (std::size_t k = 0; k < p.specials.count(); ++k) {
      const SpecialAt s = p.specials[k];
      takeSpecialIn(p, bytes, base, s.at, s.length, s.head);
    }
    p.specials.clear();
  }

  // The special at bytes[at], length bytes long with head bytes before its text, as the walk read
  // them; its text lies whole in bytes.
  void takeSpecialIn(Page& p, std::span<const std::uint8_t> bytes, std::int64_t base,
                     std::size_t at, std::size_t length, std::size_t head) {
    const std::size_t text = at + head;
    WholeText whole(bytes.subspan(text, length - head));
    takeSpecial(p,
                base + static_cast<std::int64_t>(at),
                length,
                base + static_cast<std::int64_t>(text),
                whole,
                bytes,
                text);
  }

  // The nine bytes from offset at of bytes on; zeros for those past its end, which a copy never
  // reads, as it meets the end of the input first.
  static SpecialPrefix prefixAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    SpecialPrefix nine{};
    if (at < bytes.size()) {
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  std::min(bytes.size() - at, nine.size()),
                  nine.begin());
    }
    return nine;
  }

  // The copy of the page stops here, which it takes as end says.
  void stopCopy(Page& p, WalkEnd end) {
    if (p.copying) {
      p.copyEnd = end;
      p.copyFonts = fontsOf(p.notes);
      p.copying = false;
    }
  }

  // What the walk does at the command at bytes[q] (input position base + q) where it stopped.
  // True when the walk of the page ends there; otherwise p.pos is where it goes on.
  bool takeStop(Page& p, std::span<const std::uint8_t> bytes, std::int64_t base, std::size_t q,
                const Stop& stop) {
    const std::int64_t at = base + static_cast<std::int64_t>(q);
    switch (stop.kind) {
      case Stop::kEop:
        p.end = {at, WalkEnd::How::kEop, 0};
        return true;
      case Stop::kBad:
        p.end = {at, WalkEnd::How::kBad, 0, stop.command};
        return true;
      case Stop::kCut:
        p.end = {at, WalkEnd::How::kCut, cutKeeps(p, bytes, q, at, stop)};
        return true;
      case Stop::kScanOn:
        stopCopy(p, {at, WalkEnd::How::kCut, 0});
        if (!looksFurther(p)) {
          p.end = p.copyEnd;
          return true;
        }
        takeSpecialIn(p, bytes, base, q, static_cast<std::size_t>(stop.length), stop.head);
        break;
      case Stop::kRewrite:
        if (p.copying) {
          p.events.push_back({static_cast<std::int32_t>(at),
                              static_cast<std::uint32_t>(stop.length),
                              PageEvent::Kind::kFont,
                              stop.font});
        }
        break;
      case Stop::kDrop:
        if (p.copying) {
          p.events.push_back({static_cast<std::int32_t>(at),
                              static_cast<std::uint32_t>(stop.length),
                              PageEvent::Kind::kDrop,
                              0});
        }
        break;
      case Stop::kStep:
        if (stop.head != 0) {
          takeSpecialIn(p, bytes, base, q, static_cast<std::size_t>(stop.length), stop.head);
        }
        break;
      case Stop::kMore:
        break;
    }
    p.pos = at + static_cast<std::int64_t>(stop.length);
    return false;
  }

  // What a copy keeps of the special or command cut at bytes[q] (input position at) before it
  // meets the end of the input: nothing of a special that would leave the first page. A special
  // that keeps anything has the nine bytes from its text's start in bytes.
  std::uint32_t cutKeeps(Page& p, std::span<const std::uint8_t> bytes, std::size_t q,
                         std::int64_t at, const Stop& stop) {
    if (stop.keeps == 0 || !p.head || stop.head == 0 || !o_.rules_.landscapeLeaves()) {
      return stop.keeps;
    }
    if (!isLandscape(prefixAt(bytes, q + stop.head))) {
      return stop.keeps;
    }
    if (at == o_.rules_.landscapeHead()) {
      o_.head_.landscape = InputSpecial{at, bytes_.length() - at};
      o_.head_.landscapeCut = true;
    }
    return 0;
  }

  // The special at the start of bytes (input position base), longer than a view, as stop read
  // it: its head and the nine bytes from its text's start on are in bytes, and all of it in the
  // input.
  void takeLongSpecial(Page& p, std::span<const std::uint8_t> bytes, std::int64_t base,
                       const Stop& stop) {
    const std::int64_t textPos = base + stop.head;
    if (looksAtSpecials(p)) {
      WindowedText windowed(o_.in_, textPos, stop.length - stop.head);
      takeSpecial(p, base, stop.length, textPos, windowed, bytes, stop.head);
    }
    p.pos = base + static_cast<std::int64_t>(stop.length);
  }

  // What the walk does where a view ends before the command at bytes[q] does: true when the page
  // ends there; otherwise the walk goes on from p.pos, asking p.least bytes of the next view.
  bool takeMore(Page& p, std::span<const std::uint8_t> bytes, std::int64_t base, std::size_t q,
                std::size_t asked, const Stop& stop) {
    const std::uint64_t needed =
        std::max<std::uint64_t>(stop.length, std::uint64_t{stop.head} + sizeof(SpecialPrefix));
    if (q > 0) {
      p.pos = base + static_cast<std::int64_t>(q);  // a view from the command on may hold it
    } else if (stop.head != 0 && asked < needed && needed <= kLongSpecial) {
      p.least = static_cast<std::size_t>(needed);
    } else if (stop.head != 0 && stop.length > 0) {
      takeLongSpecial(p, bytes, base, stop);
    } else {
      p.end = {base, WalkEnd::How::kCut, 0};  // no view holds the head of any command
      return true;
    }
    return false;
  }

  // walkPages for pages of a whole input that are placed and looked at for nothing but their
  // copy, which most runs' pages are: the same walk and the same records without the views, the
  // specials' texts, the colours and the first page's head.
  void walkPlainPages(std::span<const std::int32_t> slots) {
    std::int64_t base = 0;
    const std::span<const std::uint8_t> bytes = bytes_.from(0, 0, base);
    const std::size_t size = bytes.size();
    std::array<std::size_t, kWalkWays> running{};
    std::array<std::size_t, kWalkWays> at{};
    std::size_t count = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      Page& p = pages_[k];
      p.slot = slots[k];
      p.notes = WalkNotes{};
      p.events.clear();
      const std::int64_t body = o_.bodyOf(p.slot);
      if (body >= static_cast<std::int64_t>(size)) {
        p.end = {body, WalkEnd::How::kCut, 0};
      } else {
        at[k] = static_cast<std::size_t>(body);
        running[count++] = k;
      }
    }
    while (count > 0) {
      std::array<std::size_t, kWalkWays> pos{};
      std::array<WalkNotes*, kWalkWays> notes{};
      for (std::size_t r = 0; r < count; ++r) {
        pos[r] = at[running[r]];
        notes[r] = &pages_[running[r]].notes;
      }
      plainRunsNoting(
          bytes, std::span(pos).first(count), o_.rules_.plain(), std::span(notes).first(count));
      std::size_t still = 0;
      for (std::size_t r = 0; r < count; ++r) {
        const std::size_t k = running[r];
        Page& p = pages_[k];
        const std::size_t q = pos[r];
        const auto here = static_cast<std::int64_t>(q);
        if (q >= size) {
          p.end = {static_cast<std::int64_t>(size), WalkEnd::How::kCut, 0};
          continue;
        }
        const Stop stop = stopAt(bytes, q, size - q, o_.rules_.lengths());
        switch (stop.kind) {
          case Stop::kEop:
            p.end = {here, WalkEnd::How::kEop, 0};
            continue;
          case Stop::kBad:
            p.end = {here, WalkEnd::How::kBad, 0, stop.command};
            continue;
          case Stop::kCut:
            p.end = {here, WalkEnd::How::kCut, stop.keeps};
            continue;
          case Stop::kScanOn:  // nothing reads the special on: the copy's stop is the walk's
          case Stop::kMore:    // not in a whole input, which the bytes at hand are
            p.end = {here, WalkEnd::How::kCut, 0};
            continue;
          case Stop::kRewrite:
          case Stop::kDrop:
            p.events.push_back(
                {static_cast<std::int32_t>(here),
                 static_cast<std::uint32_t>(stop.length),
                 stop.kind == Stop::kRewrite ? PageEvent::Kind::kFont : PageEvent::Kind::kDrop,
                 stop.font});
            break;
          case Stop::kStep:
            break;
        }
        at[k] = q + static_cast<std::size_t>(stop.length);
        running[still++] = k;
      }
      count = still;
    }
    for (std::size_t k = 0; k < slots.size(); ++k) {
      keep(pages_[k], pages_[k].end, pages_[k].notes);
    }
  }

  // Walks these pages to their ends, side by side in one view where the input is whole.
  void walkPages(std::span<const std::int32_t> slots) {
    std::array<std::size_t, kWalkWays> running{};  // which pages still walk
    std::size_t count = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      Page& p = pages_[k];
      begin(p, slots[k]);
      if (p.pos >= bytes_.length()) {
        p.end = {p.pos, WalkEnd::How::kCut, 0};  // a body that starts past the input's end
      } else {
        running[count++] = k;
      }
    }
    while (count > 0) {
      // One view for every walk: the input whole, or a view for the one walk there is.
      Page& lead = pages_[running[0]];
      std::int64_t base = 0;
      const std::size_t asked = lead.least;
      const std::span<const std::uint8_t> bytes = bytes_.from(lead.pos, asked, base);
      if (bytes.empty()) {
        lead.end = {lead.pos, WalkEnd::How::kCut, 0};  // the input lost its bytes meanwhile
        running[0] = running[--count];
        continue;
      }
      std::array<std::size_t, kWalkWays> at{};
      std::array<WalkNotes*, kWalkWays> notes{};
      for (std::size_t r = 0; r < count; ++r) {
        Page& p = pages_[running[r]];
        at[r] = static_cast<std::size_t>(p.pos - base);
        p.least = InputOptions::kLeastView;
        notes[r] = &p.notes;
      }
      plainRunsNoting(
          bytes, std::span(at).first(count), o_.rules_.plain(), std::span(notes).first(count));
      std::size_t still = 0;
      for (std::size_t r = 0; r < count; ++r) {
        Page& p = pages_[running[r]];
        takeRun(p, bytes, base);
        const std::size_t q = at[r];
        bool ended = false;
        if (q >= bytes.size()) {
          // Into the end of the view between two commands: of the input, or the next view on.
          p.pos = base + static_cast<std::int64_t>(bytes.size());
          if (p.pos >= bytes_.length()) {
            p.end = {p.pos, WalkEnd::How::kCut, 0};
            ended = true;
          }
        } else {
          const Stop stop = stopAt(bytes,
                                   q,
                                   static_cast<std::uint64_t>(bytes_.length() - base) - q,
                                   o_.rules_.lengths());
          ended = stop.kind == Stop::kMore ? takeMore(p, bytes, base, q, asked, stop)
                                           : takeStop(p, bytes, base, q, stop);
        }
        if (!ended) {
          running[still++] = running[r];
        }
      }
      count = still;
    }
    for (std::size_t k = 0; k < slots.size(); ++k) {
      finish(pages_[k]);
    }
  }

  // The bytes a look at a page's forms reads, as the walk reads them.
  class FormBytes final : public PageBytes {
   public:
    explicit FormBytes(PageRecords::Bytes& bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> at(std::int64_t pos, std::size_t n) override {
      std::int64_t base = 0;
      const std::span<const std::uint8_t> view = bytes_.from(pos, n, base);
      const std::int64_t offset = pos - base;
      if (offset < 0 || view.size() < static_cast<std::uint64_t>(offset) + n) {
        return {};
      }
      return view.subspan(static_cast<std::size_t>(offset), n);
    }

   private:
    PageRecords::Bytes& bytes_;
  };

  // The page's definitions into the chunk, and its forms into the events of its copy, which ends
  // at copyEnd: a form that travels is a definition, one that stays is marked for the offsets.
  void finishDefinitions(Page& p, const WalkEnd& copyEnd) {
    std::vector<Definition>& found = p.found.found();
    std::vector<FormPlace> places;
    if (p.definitions && !p.found.forms().empty()) {
      std::vector<InputRange> forms;
      for (const std::size_t k : p.found.forms()) {
        forms.push_back(found[k].range);
      }
      FormBytes bytes(bytes_);
      places = placeForms(bytes, o_.bodyOf(p.slot), forms, o_.rules_.lengths());
    }
    std::size_t form = 0;
    for (Definition& d : found) {
      bool travels = p.definitions;
      if (d.form) {
        travels = travels && places[form].travels;
        d.position = travels ? places[form].position : DviPosition{};
        ++form;
      }
      if (travels) {
        o_.definitions_[chunkIndex()].push_back({p.slot, d});
      }
      if (!d.form || !p.placed || d.range.end() > copyEnd.at) {
        continue;
      }
      const auto at = static_cast<std::int32_t>(d.range.at);
      if (travels) {
        p.events.push_back(
            {at, static_cast<std::uint32_t>(d.range.length), PageEvent::Kind::kFormDefinition, 0});
      } else if (p.forms) {
        p.events.push_back({at, 0, PageEvent::Kind::kFormStart, 0});
        p.events.push_back(
            {static_cast<std::int32_t>(d.range.end()), 0, PageEvent::Kind::kFormEnd, 0});
      }
    }
  }

  // The page's record into the chunk.
  void finish(Page& p) {
    if (p.colours && p.changes.changes()) {
      chunk_.colours.push_back({p.slot, std::move(p.changes)});
      p.changes = PageColours{};
    }
    if (definitions_ && !p.found.found().empty()) {
      finishDefinitions(p, p.copyEnd.at != WalkEnd::kNotWalked ? p.copyEnd : p.end);
      p.found.clear();
    }
    if (!p.placed) {
      return;
    }
    // The events were met in input order but for a special of the first page that leaves it,
    // which is noted after the run that stepped over it, and the forms, noted at the page's end;
    // where a form ends, its end comes before the command that follows it.
    if (p.events.size() > 1) {
      std::stable_sort(
          p.events.begin(), p.events.end(), [](const PageEvent& x, const PageEvent& y) {
            return x.at < y.at || (x.at == y.at && x.length == 0 && y.length != 0);
          });
    }
    if (p.copyEnd.at != WalkEnd::kNotWalked) {
      const std::array<std::uint64_t, 4>& f = p.copyFonts.words;
      keep(p, p.copyEnd, f[0], f[1] | f[2] | f[3], p.copyFonts);
    } else {
      keep(p, p.end, p.notes);
    }
  }

  // keep, for the fonts the walk noted.
  void keep(const Page& p, const WalkEnd& end, const WalkNotes& n) {
    const std::array<std::uint64_t, 4>& f = n.fnt1Fonts;
    // Word by word: a set built and read back whole would wait on its own stores.
    const std::uint64_t wide = f[1] | f[2] | f[3];
    keep(p, end, n.fonts | f[0], wide, wide != 0 ? fontsOf(n) : FontSet{});
  }

  // The record of the placed page p, its events in input order, into the chunk: its copy ends at
  // end, and selects the fonts of the set, whose fonts up to 63 are low, and wide not 0 where it
  // has any from 64 on.
  void keep(const Page& p, const WalkEnd& end, std::uint64_t low, std::uint64_t wide,
            const FontSet& fonts) {
    if (wide != 0) {
      chunk_.wideFonts.push_back({p.slot, fonts});
    }
    // A body that starts past the input's end stops where it starts.
    const std::int64_t body = o_.bodyOf(p.slot);
    chunk_.records.push_back({p.slot,
                              static_cast<std::uint32_t>(std::max<std::int64_t>(end.at - body, 0)),
                              low,
                              static_cast<std::uint32_t>(chunk_.events.size()),
                              static_cast<std::uint32_t>(p.events.size()),
                              end.keeps,
                              end.how,
                              end.command,
                              wide != 0});
    if (!p.events.empty()) {
      chunk_.events.insert(chunk_.events.end(), p.events.begin(), p.events.end());
    }
  }

  PageRecords& o_;
  Chunk& chunk_;
  PageRecords::Bytes bytes_;
  std::array<Page, kWalkWays> pages_;
  bool definitions_;  // the walks may look for definitions or forms
  // The last look for "pdf:", from pdfFrom_ up to pdfTo_: the first it found, or pdfTo_.
  std::int64_t pdfFrom_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t pdfTo_ = -1;
  std::int64_t nextPdf_ = -1;
};

PageRecords::PageRecords(DviReader& in, const PageDirectory& pages, const PageRules& rules,
                         WalkPlan plan, const WalkLimits& limits)
    : in_(in), pages_(pages), rules_(rules), plan_(std::move(plan)), limits_(limits) {
  if (!plan_.eachOnce) {
    plan_.uses.resize(static_cast<std::size_t>(pages.totalPages), 0);
  }
  whole_ = in.inMemory();
  if (plan_.colours && !whole_.empty()) {
    const LastWords words = lastSpecialWords(whole_);
    const auto at = [](std::size_t word) {
      return word == kNoColourWord ? std::int64_t{-1} : static_cast<std::int64_t>(word);
    };
    lastColourWord_ = at(words.colour);
    lastSpecialWord_ = at(words.any);
  }
  // The chunks, in input order, over the pages the plan walks.
  const std::int32_t total = pages.totalPages;
  // The usual runs walk every page up to the last placed, which needs no look at each.
  const bool everyOne = plan_.eachOnce && plan_.lastSlot >= 0;
  const std::int32_t last = plan_.colours || everyOne ? plan_.lastSlot + 1 : total;
  const auto walks = [&](std::int32_t slot) { return everyOne || walkOf(slot) != Walk::kNone; };
  const std::int64_t inputLength = in.inputLength();
  const auto bytesOf = [&](std::int32_t slot) -> std::int64_t {
    const std::int64_t from = pages.bopPositions[static_cast<std::size_t>(slot)];
    const std::int64_t to =
        slot + 1 < total ? pages.bopPositions[static_cast<std::size_t>(slot) + 1] : inputLength;
    return std::clamp<std::int64_t>(to - from, kBopLength, std::int64_t{1} << 30);
  };
  // No more than the input, when that is too small for helpers.
  std::int64_t walked = inputLength;
  if (inputLength >= static_cast<std::int64_t>(limits_.leastBytes)) {
    walked = 0;
    for (std::int32_t slot = 0; slot < last; ++slot) {
      walked += walks(slot) ? bytesOf(slot) : 0;
    }
  }
  // Helpers only over an input in memory, which any thread may read.
  std::size_t wanted = 0;
  if (!whole_.empty() && limits_.use != WalkHelpers::kNever &&
      (limits_.use == WalkHelpers::kAlways ||
       (walked >= static_cast<std::int64_t>(limits_.leastBytes) &&
        os::addressSpaceLeaves(2 * static_cast<std::uint64_t>(inputLength) +
                               os::kHelpersHeadroom)))) {
    wanted = std::min<unsigned>(
        limits_.threads,
        limits_.use == WalkHelpers::kAlways ? limits_.threads : os::usableProcessors() - 1);
  }
  // The copier alone holds the records of about one chunk at a time, which it walks as fast
  // whatever their size: a few hundred pages keep both the records and the chunks few.
  const auto chunkBytes = static_cast<std::int64_t>(limits_.chunkBytes);
  const std::int32_t chunkPages = wanted > 0 ? std::numeric_limits<std::int32_t>::max() : 512;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  std::int64_t inChunk = 0;
  std::int32_t start = -1;
  std::int32_t pagesIn = 0;
  for (std::int32_t slot = 0; slot < last; ++slot) {
    if (!walks(slot)) {
      continue;
    }
    if (start < 0) {
      start = slot;
      pagesIn = 0;
    }
    inChunk += bytesOf(slot);
    if (inChunk >= chunkBytes || ++pagesIn == chunkPages) {
      ranges.emplace_back(start, slot + 1);
      start = -1;
      inChunk = 0;
    }
  }
  if (start >= 0) {
    ranges.emplace_back(start, last);
  }
  chunkCount_ = ranges.size();
  chunks_ = std::make_unique<Chunk[]>(chunkCount_);
  if (definitionsAnywhere()) {
    definitions_ = std::make_unique<std::vector<SlotDefinition>[]>(chunkCount_);
  }
  for (std::size_t c = 0; c < chunkCount_; ++c) {
    Chunk& chunk = chunks_[c];
    chunk.first = ranges[c].first;
    chunk.last = ranges[c].second;
    if (everyOne) {
      chunk.uses = static_cast<std::uint32_t>(chunk.last - chunk.first);  // each placed once
      continue;
    }
    for (std::int32_t slot = chunk.first; slot < chunk.last && chunk.uses != Chunk::kHeld; ++slot) {
      const std::uint8_t uses = plan_.usesOf(slot);
      chunk.uses = uses == WalkPlan::kManyUses ? Chunk::kHeld : chunk.uses + uses;
    }
  }
  free_.store(chunkCount_);
  // A run that goes back needs every page before the first it copies for the colours, at once.
  near_ = plan_.forward || !coloursAnywhere();
  wanted = std::min(wanted, chunkCount_ > 0 ? chunkCount_ - 1 : 0);
  try {
    for (std::size_t k = 0; k < wanted; ++k) {
      helpers_.push_back(std::make_unique<os::Thread>([this] { help(); }));
    }
  } catch (const std::exception&) {
    // No more threads, or no memory for one: those started walk, and the copier the rest.
  }
}

PageRecords::~PageRecords() {
  stop_.store(true);
  copierAt_.store(std::numeric_limits<std::size_t>::max());
  wake();
  helpers_.clear();  // joined
}

void PageRecords::wake() {
  // Taken once, so that a waiter between its look and its sleep sleeps before the notice comes.
  { const std::lock_guard<std::mutex> lock(waits_); }
  moved_.notify_all();
}

std::size_t PageRecords::chunkOf(std::int32_t slot) const {
  // The first chunk that ends after slot.
  std::size_t lo = 0;
  std::size_t hi = chunkCount_;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (chunks_[mid].last <= slot) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool PageRecords::take(std::size_t c) {
  int expected = kFree;
  if (!chunks_[c].state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
    return false;
  }
  free_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void PageRecords::release(std::size_t c) {
  Chunk& chunk = chunks_[c];
  std::vector<SlotRecord>().swap(chunk.records);
  std::vector<PageEvent>().swap(chunk.events);
  std::vector<SlotColours>().swap(chunk.colours);
  std::vector<SlotFonts>().swap(chunk.wideFonts);
  if (definitions_) {
    std::vector<SlotDefinition>().swap(definitions_[c]);
  }
}

void PageRecords::walkChunk(std::size_t c) {
  Chunk& chunk = chunks_[c];
  try {
    Walker(*this, chunk).walkChunk();
  } catch (...) {
    // Walked again by whoever needs it, where the failure then stops the run.
    chunk.records.clear();
    chunk.events.clear();
    chunk.colours.clear();
    chunk.wideFonts.clear();
    if (definitions_) {
      definitions_[c].clear();
    }
    free_.fetch_add(1, std::memory_order_relaxed);
    chunk.state.store(kFree, std::memory_order_release);
    throw;
  }
  chunk.state.store(kDone, std::memory_order_release);
}

const PageRecords::Chunk& PageRecords::walkOrWait(std::size_t c) {
  Chunk& chunk = chunks_[c];
  for (;;) {
    const int state = chunk.state.load(std::memory_order_acquire);
    if (state == kDone) {
      return chunk;
    }
    if (state == kFree) {
      if (take(c)) {
        walkChunk(c);
        return chunk;
      }
      continue;
    }
    // A helper walks it: rather than wait, walk a chunk nobody has taken, which will be needed
    // too; wait only when there is none near.
    if (const std::size_t other = takeNear(c); other < chunkCount_) {
      walkChunk(other);
      continue;
    }
    waitUntil([&] { return chunk.state.load(std::memory_order_acquire) != kTaken; });
  }
}

std::size_t PageRecords::takeNear(std::size_t at) {
  // Ahead first, where a run that goes forward goes; behind, where one that goes back does.
  for (std::size_t d = 0; d <= limits_.ahead; ++d) {
    if (at + d < chunkCount_ && take(at + d)) {
      return at + d;
    }
    if (!plan_.forward && d > 0 && d <= at && take(at - d)) {
      return at - d;
    }
  }
  return chunkCount_;
}

void PageRecords::help() {
  try {
    while (!stop_.load(std::memory_order_relaxed) && free_.load(std::memory_order_relaxed) > 0) {
      if (!near_) {
        const std::size_t c = nextForHelpers_.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunkCount_) {
          return;
        }
        if (take(c)) {
          walkChunk(c);
          wake();
        }
        continue;
      }
      const std::size_t at = copierAt_.load(std::memory_order_acquire);
      if (const std::size_t c = takeNear(std::min(at, chunkCount_ - 1)); c < chunkCount_) {
        walkChunk(c);
        wake();
      } else {
        waitUntil([&] {  // until the copier moves on
          return stop_.load(std::memory_order_relaxed) ||
                 copierAt_.load(std::memory_order_acquire) != at;
        });
      }
    }
  } catch (...) {
    // The chunk is free again, and so are those not taken yet: the copier walks them.
    wake();
  }
}

PageRecord PageRecords::record(std::int32_t slot) {
  if (giveUp_ < chunkCount_) {
    release(giveUp_);
    giveUp_ = chunkCount_;
  }
  // Most often the chunk of the record before, and the record after it.
  std::size_t c = current_;
  if (slot < currentFirst_ || slot >= currentLast_) {
    c = chunkOf(slot);
    current_ = c;
    currentFirst_ = c < chunkCount_ ? chunks_[c].first : 0;
    currentLast_ = c < chunkCount_ ? chunks_[c].last : 0;
  }
  reach(c);
  Chunk& chunk = chunks_[c];
  ready(c);
  std::size_t k = chunk.cursor;
  if (!(k < chunk.records.size() && chunk.records[k].slot == slot) &&
      !(k + 1 < chunk.records.size() && chunk.records[++k].slot == slot)) {
    k = static_cast<std::size_t>(
        std::lower_bound(chunk.records.begin(),
                         chunk.records.end(),
                         slot,
                         [](const SlotRecord& r, std::int32_t n) { return r.slot < n; }) -
        chunk.records.begin());
  }
  PageRecord record;
  record.body = bodyOf(slot);
  if (k == chunk.records.size() || chunk.records[k].slot != slot) {
    return record;  // not a placed page: not walked for a copy
  }
  chunk.cursor = k;
  const SlotRecord& r = chunk.records[k];
  record.end = {record.body + r.endOffset, r.how, r.keeps, r.command};
  record.events = std::span(chunk.events).subspan(r.firstEvent, r.events);
  record.fonts = r.fonts;
  if (r.wideFonts) {
    record.wideFonts =
        &std::lower_bound(chunk.wideFonts.begin(),
                          chunk.wideFonts.end(),
                          slot,
                          [](const SlotFonts& f, std::int32_t n) { return f.slot < n; })
             ->fonts;
  }
  // Done with the chunk after this placement's copy, its records go at the next call, or where
  // the colour fold has yet to pass it, once it has.
  if (chunk.uses != Chunk::kHeld && --chunk.uses == 0 && foldedPast(chunk, foldedTo_, definedTo_)) {
    giveUp_ = c;
  }
  return record;
}

std::vector<FontSelection> PageRecords::fontSelections(std::int32_t slot, const WalkEnd& end) {
  Bytes bytes(*this);
  std::vector<FontSelection> found;
  SelectionNotes notes;
  notes.selections = &found;
  std::int64_t pos = bodyOf(slot);
  std::size_t least = InputOptions::kLeastView;
  while (pos < end.at && pos < bytes.length()) {
    std::int64_t base = 0;
    const std::size_t asked = least;
    const std::span<const std::uint8_t> view = bytes.from(pos, asked, base);
    if (view.empty()) {
      break;
    }
    least = InputOptions::kLeastView;
    const std::size_t first = found.size();
    const std::size_t q =
        plainRunSelecting(view, static_cast<std::size_t>(pos - base), rules_.plain(), notes);
    for (std::size_t k = first; k < found.size(); ++k) {
      found[k].at += static_cast<std::size_t>(base);
    }
    if (q >= view.size()) {
      pos = base + static_cast<std::int64_t>(view.size());
      continue;
    }
    const std::int64_t at = base + static_cast<std::int64_t>(q);
    if (at >= end.at) {
      break;
    }
    const Stop stop =
        stopAt(view, q, static_cast<std::uint64_t>(bytes.length() - at), rules_.lengths());
    switch (stop.kind) {
      case Stop::kRewrite:
        notes.mark(stop.font);  // a selection the copy looks at anyway, as an event of its own
        pos = at + static_cast<std::int64_t>(stop.length);
        break;
      case Stop::kDrop:
      case Stop::kStep:
      case Stop::kScanOn:
        pos = at + static_cast<std::int64_t>(stop.length);
        break;
      case Stop::kMore: {
        const std::uint64_t needed =
            std::max<std::uint64_t>(stop.length, std::uint64_t{stop.head} + sizeof(SpecialPrefix));
        if (q > 0) {
          pos = at;
        } else if (stop.head != 0 && asked < needed && needed <= kLongSpecial) {
          least = static_cast<std::size_t>(needed);
        } else if (stop.head != 0 && stop.length > 0) {
          pos = at + static_cast<std::int64_t>(stop.length);
        } else {
          pos = end.at;
        }
        break;
      }
      case Stop::kEop:
      case Stop::kBad:
      case Stop::kCut:
        pos = end.at;
        break;
    }
  }
  std::erase_if(
      found, [&end](const FontSelection& f) { return static_cast<std::int64_t>(f.at) >= end.at; });
  return found;
}

const PageRecords::FirstPageHead& PageRecords::firstPageHead() {
  if (rules_.firstPageSpecialsLeave() && chunkCount_ > 0 && chunks_[0].first == 0) {
    ready(0);
  }
  return head_;
}

}  // namespace folvex
