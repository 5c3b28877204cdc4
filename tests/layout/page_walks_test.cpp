// Copying many pages from the records of their walks, made by the copier itself or by helper
// threads ahead of it, from memory, through read() and through a mapping: the output, the line on
// the error stream and the message that ends a run must be those of a plain copy one command at a
// time, written here as a model. Faults are planted in one page, and often in a page after it
// that a helper reaches first: the earlier one must win, with everything before it written.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/page_definitions.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/setup_specials.hpp"
#include "layout/layout_loop.hpp"
#include "layout/placements.hpp"
#include "support/bytes.hpp"
#include "support/colour_model.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/test_files.hpp"

namespace folvex {

// For gtest, which looks for these beside the types.
void PrintTo(const PageEvent& e, std::ostream* os) {
  *os << (e.kind == PageEvent::Kind::kFont ? "font " + std::to_string(e.font) : "drop") << " at "
      << e.at << ", " << e.length << " bytes";
}

void PrintTo(const FontSet& f, std::ostream* os) {
  for (unsigned font = 0; font < 256; ++font) {
    if (f.has(font)) {
      *os << font << " ";
    }
  }
}

void PrintTo(const WalkEnd& e, std::ostream* os) {
  *os << "how " << static_cast<int>(e.how) << " at " << e.at << ", keeps " << e.keeps
      << ", command " << static_cast<int>(e.command);
}

namespace {

using test::appendFixedLengthCommand;
using test::Bytes;
using test::DviBuilder;
using test::DviFixture;
using test::FileReading;
using test::InputHeld;
using test::LayoutOutcome;
using test::LayoutRun;
using test::runLayout;
using test::setLayout;
using test::Sink;

// Fonts 0-9 and 70-72 are defined in the postamble; 50 and 80 are used but never defined.
constexpr int kFonts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 70, 71, 72};

// One page body of pseudo-random commands, whole commands only.
Bytes randomBody(std::mt19937& rng, std::size_t length) {
  const auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  Bytes body;
  while (body.size() < length) {
    const int kind = uniform(0, 99);
    if (kind < 45) {
      for (int n = uniform(1, 30); n > 0; --n) {
        body.push_back(static_cast<std::uint8_t>(uniform(0, 127)));
      }
    } else if (kind < 75) {
      appendFixedLengthCommand(rng, body);
    } else if (kind < 87) {
      const int font = kFonts[uniform(0, 12)];
      if (font <= kLastNumberedFont) {
        body.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + font));
      } else {
        body.insert(body.end(), {op::fnt1, static_cast<std::uint8_t>(font)});
      }
    } else if (kind < 97) {
      // Random bytes, or a text that sets up the document or nearly does.
      static constexpr std::string_view kTexts[] = {"header=x.pro",
                                                    " ! /a 1 def",
                                                    "papersize=1in,2in",
                                                    "pdf: docinfo <<>>",
                                                    "pdf:put @thispage <<>>",
                                                    "color push rgb 1 0 0",
                                                    "color pop",
                                                    " color  pop",
                                                    "color rgb 0 1 0",
                                                    "background rgb 1 1 0",
                                                    "color push Red",
                                                    "headers=",
                                                    "pdf:obj @o <<>>"};
      const int k = kind < 95 ? 1 : 4;
      Bytes text;
      if (uniform(0, 1) == 0) {
        const std::string_view t = kTexts[uniform(0, std::size(kTexts) - 1)];
        text.assign(t.begin(), t.end());
      } else {
        for (int n = uniform(0, 40); n > 0; --n) {
          text.push_back(static_cast<std::uint8_t>(uniform(0, 255)));
        }
      }
      const Bytes count = test::bigEndian(static_cast<std::int64_t>(text.size()), k);
      body.push_back(static_cast<std::uint8_t>(op::xxx1 + k - 1));
      body.insert(body.end(), count.begin(), count.end());
      body.insert(body.end(), text.begin(), text.end());
    } else {
      const Bytes d = test::fontDefBytes(1, uniform(0, 255), "inpage", 1, 2, 3);
      body.insert(body.end(), d.begin(), d.end());
    }
  }
  return body;
}

// The specials of a page (0-based) whose texts `takes` takes, (position, length) of each, as far
// as its commands can be walked.
template <class Takes>
std::vector<std::pair<std::size_t, std::size_t>> specialsOf(const DviFixture& f, int page,
                                                            Takes takes) {
  const Bytes& in = f.bytes();
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t pos = f.bopAt(page + 1) + kBopLength; pos < in.size();) {
    const std::uint8_t c = in[pos];
    std::size_t n = static_cast<std::size_t>(commandLength[c]);
    if (c == op::eop) {
      break;
    }
    if ((c >= op::fnt_num_0 && c <= op::fnt_num_63) || c == op::fnt1) {
      n = c == op::fnt1 ? 2 : 1;
    } else if (c >= op::xxx1 && c <= op::xxx4) {
      const std::size_t k = c - op::xxx1 + 1u;
      if (pos + 1 + k > in.size()) {
        break;
      }
      const std::uint64_t text = test::readUnsigned(in, pos + 1, static_cast<int>(k));
      if (text > in.size() - pos - 1 - k) {
        break;
      }
      n = 1 + k + static_cast<std::size_t>(text);
      if (takes(std::span(in).subspan(pos + 1 + k, static_cast<std::size_t>(text)))) {
        found.emplace_back(pos, n);
      }
    } else if (c >= op::fnt_def1 && c <= op::fnt_def4) {
      const std::size_t k = c - op::fnt_def1 + 1u;
      if (pos + 15 + k > in.size()) {
        break;
      }
      n = 15 + k + std::size_t{in[pos + 13 + k]} + in[pos + 14 + k];
    } else if (n == 0) {
      break;
    }
    if (n > in.size() - pos) {
      break;
    }
    pos += n;
  }
  return found;
}

// The first page's setup specials; which texts set up the document, isSetupSpecial says.
std::vector<std::pair<std::size_t, std::size_t>> setupSpecials(const DviFixture& f) {
  return specialsOf(f, 0, [](std::span<const std::uint8_t> text) { return isSetupSpecial(text); });
}

// A page's definitions: named objects made or filled, and PostScript stored in global VM (the
// random pages hold no form); not the first page's setup specials, which leave it.
std::vector<std::pair<std::size_t, std::size_t>> definitionsOf(
    const DviFixture& f, int page, const std::vector<std::pair<std::size_t, std::size_t>>& setup) {
  return specialsOf(f, page, [&](std::span<const std::uint8_t> text) {
    const DefinitionSpecial kind = readDefinitionSpecial(text);
    return (kind == DefinitionSpecial::kObject || kind == DefinitionSpecial::kPostScript) &&
           !(page == 0 && isSetupSpecial(text) && !setup.empty());
  });
}

// The whole run of `folvex -q` on in, or of `folvex -q -r` when reversed, one command at a time.
LayoutOutcome model(const DviFixture& f, bool landscape, bool reversed) {
  const Bytes& in = f.bytes();
  // Reversed, the first page comes last, and its setup specials head the first output page.
  const std::vector<std::pair<std::size_t, std::size_t>> setup =
      reversed && f.pageCount() > 1 ? setupSpecials(f) : decltype(setupSpecials(f)){};
  LayoutOutcome o;
  Bytes& out = o.output;
  std::vector<bool> written(256, false);
  // Each page starts in its colours; reversed, only the first in the file's order does.
  static const std::array<std::uint8_t, 256> kFixed = [] {
    std::array<std::uint8_t, 256> fixed{};
    for (std::size_t c = 0; c < fixed.size(); ++c) {
      fixed[c] = static_cast<std::uint8_t>(commandLength[c]);
    }
    return fixed;
  }();
  std::vector<std::int64_t> bops;
  for (int page = 1; page <= f.pageCount(); ++page) {
    bops.push_back(static_cast<std::int64_t>(f.bopAt(page)));
  }
  test::ColourModel colours(in, bops, kFixed);
  int lastPage = -1;
  std::int64_t lastBop = -1;
  const std::size_t post = f.postAt();
  const auto defAt = [&](int font) -> std::optional<std::size_t> {
    for (const int k : kFonts) {
      if (k == font) {
        return f.fontDefAt(font);
      }
    }
    return std::nullopt;
  };
  const auto quad = [&out](std::int64_t v) {
    const Bytes b = test::bigEndian(v, 4);
    out.insert(out.end(), b.begin(), b.end());
  };
  out.assign(in.begin(), in.begin() + 14);
  const std::string comment = "\rfolvex output";
  out.insert(out.end(), comment.begin(), comment.end());
  const auto fail = [&o](std::string message) {
    o.message = std::move(message);
    return o;
  };
  for (int placed = 0; placed < f.pageCount(); ++placed) {
    const int page = reversed ? f.pageCount() - 1 - placed : placed;
    const std::int64_t bop = static_cast<std::int64_t>(out.size());
    out.push_back(op::bop);
    quad(placed + 1);
    for (int k = 0; k < 9; ++k) {
      quad(0);
    }
    quad(lastBop);
    lastBop = bop;
    std::size_t pos = f.bopAt(page + 1) + kBopLength;
    if (placed == 0 && landscape) {
      // The first page's landscape special, at the head of the first output page.
      const std::size_t head = f.bopAt(1) + kBopLength;
      out.insert(out.end(),
                 in.begin() + static_cast<std::ptrdiff_t>(head),
                 in.begin() + static_cast<std::ptrdiff_t>(head + 2 + std::size_t{in[head + 1]}));
    }
    for (const auto& [at, n] : placed == 0 ? setup : decltype(setup){}) {
      out.insert(out.end(),
                 in.begin() + static_cast<std::ptrdiff_t>(at),
                 in.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Reversed, the pages before the first placed define before it, inside push and pop, what
    // their copies then leave out.
    std::vector<std::pair<std::size_t, std::size_t>> defined;
    if (reversed && placed == 0) {
      for (int before = 0; before < page; ++before) {
        const auto d = definitionsOf(f, before, setup);
        defined.insert(defined.end(), d.begin(), d.end());
      }
      if (!defined.empty()) {
        out.push_back(op::push);
        for (const auto& [at, n] : defined) {
          out.insert(out.end(),
                     in.begin() + static_cast<std::ptrdiff_t>(at),
                     in.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(op::pop);
      }
    }
    const auto left = reversed && placed > 0 ? definitionsOf(f, page, setup) : decltype(defined){};
    out.push_back(op::push);
    if (page != lastPage + 1) {
      const Bytes change =
          test::colourChange(lastPage < 0 ? test::ColourModelState{}
                                          : colours.at(static_cast<std::size_t>(lastPage + 1)),
                             colours.at(static_cast<std::size_t>(page)));
      out.insert(out.end(), change.begin(), change.end());
    }
    lastPage = page;
    for (;;) {
      if (pos >= in.size()) {
        return fail("! unexpected eof on DVI file");
      }
      const std::uint8_t c = in[pos];
      if (commandLength[c] > 0) {
        const std::size_t end = pos + static_cast<std::size_t>(commandLength[c]);
        out.insert(out.end(),
                   in.begin() + static_cast<std::ptrdiff_t>(pos),
                   in.begin() + static_cast<std::ptrdiff_t>(std::min(end, in.size())));
        if (end > in.size()) {
          return fail("! unexpected eof on DVI file");
        }
        pos = end;
      } else if (c == op::eop) {
        break;
      } else if ((c >= op::fnt_num_0 && c <= op::fnt_num_63) || c == op::fnt1) {
        if (c == op::fnt1 && pos + 1 >= in.size()) {
          return fail("! unexpected eof on DVI file");
        }
        const int font = c == op::fnt1 ? in[pos + 1] : c - op::fnt_num_0;
        if (!written[static_cast<std::size_t>(font)]) {
          const std::optional<std::size_t> d = defAt(font);
          if (!d) {
            return fail("! font " + std::to_string(font) +
                        " is used but not defined in the postamble");
          }
          const std::size_t length = 16 + std::size_t{in[*d + 14]} + in[*d + 15];
          out.insert(out.end(),
                     in.begin() + static_cast<std::ptrdiff_t>(*d),
                     in.begin() + static_cast<std::ptrdiff_t>(*d + length));
          written[static_cast<std::size_t>(font)] = true;
        }
        if (font <= kLastNumberedFont) {
          out.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + font));
        } else {
          out.insert(out.end(), {op::fnt1, static_cast<std::uint8_t>(font)});
        }
        pos += c == op::fnt1 ? 2 : 1;
      } else if (c >= op::xxx1 && c <= op::xxx4) {
        const std::size_t k = c - op::xxx1 + 1u;
        if (pos + 1 + k + 9 > in.size()) {
          return fail("! unexpected eof on DVI file");  // the landscape test's nine bytes
        }
        const std::uint64_t text = test::readUnsigned(in, pos + 1, static_cast<int>(k));
        const std::uint64_t end = pos + 1 + k + text;
        const auto at = [pos](const auto& s) { return s.first == pos; };
        const bool drop =
            (page == 0 &&
             ((landscape && std::string(in.begin() + static_cast<std::ptrdiff_t>(pos + 1 + k),
                                        in.begin() + static_cast<std::ptrdiff_t>(pos + 10 + k)) ==
                                "landscape") ||
              std::any_of(setup.begin(), setup.end(), at))) ||
            std::any_of(left.begin(), left.end(), at);
        if (!drop) {
          out.insert(
              out.end(),
              in.begin() + static_cast<std::ptrdiff_t>(pos),
              in.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, in.size())));
          if (end > in.size()) {
            return fail("! unexpected eof on DVI file");
          }
        }
        pos = static_cast<std::size_t>(end);
      } else if (c >= op::fnt_def1 && c <= op::fnt_def4) {
        const std::size_t k = c - op::fnt_def1 + 1u;
        pos += 15 + k + std::size_t{in[pos + 13 + k]} + in[pos + 14 + k];
      } else {
        o.err =
            "Bad dvi command was " + std::to_string(c) + " at " + std::to_string(pos + 1) + "\n";
        return fail("! lost sync dvi in file lost dvi sync file in");
      }
    }
    out.push_back(op::pop);
    out.push_back(op::eop);
  }
  const std::int64_t q = static_cast<std::int64_t>(out.size());
  out.push_back(op::post);
  quad(lastBop);
  out.insert(out.end(),
             in.begin() + static_cast<std::ptrdiff_t>(post + 5),
             in.begin() + static_cast<std::ptrdiff_t>(post + 25));
  const std::uint32_t s = test::readUnsigned(in, post + 25, 2);
  const Bytes depth = test::bigEndian(s < 65535 ? s + 1 : s, 2);
  out.insert(out.end(), depth.begin(), depth.end());
  const Bytes pages = test::bigEndian(f.pageCount(), 2);
  out.insert(out.end(), pages.begin(), pages.end());
  for (const int font : kFonts) {
    if (written[static_cast<std::size_t>(font)]) {
      const std::size_t d = f.fontDefAt(font);
      out.insert(
          out.end(),
          in.begin() + static_cast<std::ptrdiff_t>(d),
          in.begin() + static_cast<std::ptrdiff_t>(d + 16 + std::size_t{in[d + 14]} + in[d + 15]));
    }
  }
  out.push_back(op::post_post);
  quad(q);
  out.push_back(kDviId);
  out.insert(out.end(), 4, kTrailerFill);
  while (out.size() % 4 != 0) {
    out.push_back(kTrailerFill);
  }
  return o;
}

// A file of `pages` random pages, of 200 bytes and up to longest more, with the landscape
// special heading the first when landscape.
DviBuilder randomPages(std::uint32_t seed, int pages, bool landscape, std::vector<Bytes>& bodies,
                       std::uint32_t longest = 2500) {
  std::mt19937 rng(seed);
  DviBuilder b;
  for (const int font : kFonts) {
    b.defineFont(font,
                 "f" + std::string(static_cast<std::size_t>(font % 5), 'x'),
                 static_cast<std::uint32_t>(font) * 77U);
  }
  b.preamble();
  for (int page = 0; page < pages; ++page) {
    b.bop({page % 7});
    if (page == 0 && landscape) {
      b.special("landscape");
    }
    bodies.push_back(randomBody(rng, 200 + rng() % longest));
    b.raw(bodies.back()).eop();
  }
  return b;
}

// Offsets in body at which a command starts.
std::vector<std::size_t> commandStarts(const Bytes& body) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < body.size();) {
    starts.push_back(pos);
    const std::uint8_t c = body[pos];
    if (commandLength[c] > 0) {
      pos += static_cast<std::size_t>(commandLength[c]);
    } else if (c == op::fnt1) {
      pos += 2;
    } else if (c >= op::fnt_num_0 && c <= op::fnt_num_63) {
      pos += 1;
    } else if (c == op::xxx1) {
      pos += 2 + std::size_t{body[pos + 1]};
    } else if (c == op::xxx4) {
      pos += 5 + test::readUnsigned(body, pos + 1, 4);
    } else {
      pos += 16 + std::size_t{body[pos + 14]} + body[pos + 15];  // fnt_def1
    }
  }
  return starts;
}

struct Fault {
  const char* what;
  Bytes command;
};

TEST(PageWalks, CopiesAndFailsExactlyAsACopyOneCommandAtATime) {
  const Fault faults[] = {
      {"a bad opcode", {250}},
      {"a bop inside a page", {op::bop}},
      {"a font never defined, by fnt_num", {op::fnt_num_0 + 50}},
      {"a font never defined, by fnt1", {op::fnt1, 80}},
      {"a special that runs past the end", {op::xxx4, 0x7F, 0xFF, 0xFF, 0xFF}},
  };
  const InputHeld sources[] = {
      InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWindows, InputHeld::kMappedWhole};
  for (std::uint32_t seed = 0; seed < 36; ++seed) {
    const bool landscape = seed % 4 == 0;
    std::vector<Bytes> bodies;
    DviBuilder b = randomPages(seed, 24, landscape, bodies);
    // No fault, one fault, or one and a second in a page a little later.
    std::mt19937 rng(seed * 31 + 1);
    const int faultCount = static_cast<int>(seed % 3);
    const int first = static_cast<int>(rng() % 20);
    const int pagesWithFaults[] = {first, first + 1 + static_cast<int>(rng() % 3)};
    std::string what = "seed " + std::to_string(seed) + (landscape ? ", landscape" : "");
    // Damage by overwriting keeps the file's length and every pointer in it.
    DviFixture damaged = b.finish();
    for (int k = faultCount - 1; k >= 0; --k) {
      const int page = pagesWithFaults[k];
      const Fault& fault = faults[rng() % std::size(faults)];
      const std::vector<std::size_t> starts = commandStarts(bodies[static_cast<std::size_t>(page)]);
      const std::size_t at = damaged.bopAt(page + 1) + kBopLength +
                             (landscape && page == 0 ? 11 : 0) + starts[rng() % starts.size()];
      for (std::size_t i = 0; i < fault.command.size(); ++i) {
        damaged.poke1(at + i, fault.command[i]);
      }
      what += std::string(", ") + fault.what + " in page " + std::to_string(page + 1) + " at " +
              std::to_string(at);
    }
    // Reversed, the first page is copied last, after pages that walked it ahead.
    const bool reversed = seed % 5 == 1 || seed % 4 == 0;
    SCOPED_TRACE(what + (reversed ? ", reversed" : ""));
    const LayoutOutcome want = model(damaged, landscape, reversed);
    if (faultCount > 0) {
      ASSERT_FALSE(want.message.empty());
    }
    const auto choose = [reversed](RunSettings& settings) {
      settings.pageSpecs[0].fromEnd = reversed;
    };
    for (const InputHeld source : sources) {
      for (const bool helpers : {false, true}) {
        SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)) +
                     (helpers ? ", walked by helpers" : ", walked by the copier"));
        ASSERT_EQ(runLayout(damaged,
                            choose,
                            LayoutRun{.input = source,
                                      .walks = helpers ? test::kWalkedByHelpers
                                                       : test::kWalkedByTheCopier}),
                  want);
      }
    }
  }
}

// Layouts that place each page of a small file many times, in and out of order, and their
// placements as Placements gives them.
struct ManyPlacements {
  const char* what;
  std::function<void(RunSettings&)> choose;
};

constexpr int kSmallFilePages = 128;

const ManyPlacements kManyPlacements[] = {
    {"each page twenty times, forwards and backwards, a few left out",
     [](RunSettings& s) {
       setLayout(s, 1, {{0}, {0, true}, {0},       {0}, {0, true}, {0, true, 5, 7},
                        {0}, {0},       {0, true}, {0}, {0, true}, {0},
                        {0}, {0, true}, {0},       {0}, {0},       {0, true, 9},
                        {0}, {0, true}});
       s.excludeRanges[0] = PageRange{5, 9};
       s.excludeCount = 1;
     }},
    {"two-up of thirty-two pages from both ends, some many times",
     [](RunSettings& s) {
       setLayout(s, 2, {{1, true}, {0, false, 100},
                        {1},       {0, true, 0, 100},
                        {1},       {0, true},
                        {1},       {0},
                        {0, true}, {1},
                        {1, true}, {0},
                        {1},       {0},
                        {1, true}, {0},
                        {0},       {1},
                        {0},       {1, true},
                        {1},       {0},
                        {0, true}, {1},
                        {0},       {1},
                        {0, true}, {1},
                        {0},       {1},
                        {0},       {1, true}});
     }},
};

std::vector<std::int32_t> slotsOf(const RunSettings& settings, std::int32_t pages) {
  std::vector<std::int32_t> slots;
  Placements placements(settings, pages);
  Placements::Placement p{};
  while (placements.next(p)) {
    slots.push_back(p.slot);
  }
  return slots;
}

// The same runs with the pages walked by helpers and by the copier alone, over thousands of
// placements of a small file: helpers that run ahead of the copier, that fall behind it, chunks
// of one page and of many, and a bound on how far ahead they walk that the run passes many times.
TEST(PageWalks, ManyPlacementsOfASmallFileComeOutAsWalkedByTheCopierAlone) {
  for (const bool landscape : {false, true}) {
    std::vector<Bytes> bodies;
    const DviFixture f =
        randomPages(landscape ? 11 : 12, kSmallFilePages, landscape, bodies, 300).finish();
    for (const ManyPlacements& layout : kManyPlacements) {
      RunSettings settings = initSettings();
      layout.choose(settings);
      ASSERT_GT(slotsOf(settings, kSmallFilePages).size(), 2000U);
      for (const bool quiet : {true, false}) {
        SCOPED_TRACE(std::string(layout.what) + (landscape ? ", landscape" : "") +
                     (quiet ? ", quiet" : ", with progress"));
        const auto choose = [&layout, quiet](RunSettings& s) {
          layout.choose(s);
          s.quiet = quiet;
        };
        const LayoutOutcome alone = runLayout(
            f, choose, LayoutRun{.input = InputHeld::kMemory, .walks = test::kWalkedByTheCopier});
        ASSERT_EQ(alone.message, "");
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{3000}, std::size_t{1} << 20}) {
          for (const std::size_t ahead : {std::size_t{0}, std::size_t{2}, std::size_t{64}}) {
            for (const InputHeld source :
                 {InputHeld::kMemory, InputHeld::kMappedWhole, InputHeld::kMappedWindows}) {
              SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " +
                           std::to_string(ahead) + " ahead, source " +
                           std::to_string(static_cast<int>(source)));
              ASSERT_EQ(runLayout(f,
                                  choose,
                                  LayoutRun{.input = source,
                                            .walks = {.use = WalkHelpers::kAlways,
                                                      .chunkBytes = chunk,
                                                      .ahead = ahead,
                                                      .threads = 3}}),
                        alone);
            }
          }
        }
      }
    }
  }
}

// What a copy one command at a time must look at on the page at slot, and where and how it stops:
// the record the walk of that page must give. landscape: the input phase found a landscape
// special at the head of the first page, whose specials that begin with "landscape" leave it.
struct ModelRecord {
  WalkEnd end;
  std::vector<PageEvent> events;
  FontSet fonts;  // selected by fnt_num, or by fnt1 of a font from 64 on
  std::vector<std::pair<std::size_t, int>> firsts;  // each of those fonts' first selection
};

ModelRecord modelRecord(const DviFixture& f, std::int32_t slot, bool landscape) {
  const Bytes& in = f.bytes();
  const std::size_t size = in.size();
  ModelRecord r;
  std::vector<bool> selected(256, false);
  const auto event = [&r](std::size_t at, std::size_t length, PageEvent::Kind kind, int font) {
    r.events.push_back({static_cast<std::int32_t>(at),
                        static_cast<std::uint32_t>(length),
                        kind,
                        static_cast<std::uint8_t>(font)});
  };
  const auto stop = [&r](std::size_t at, WalkEnd::How how, std::size_t keeps, int command = 0) {
    r.end = {static_cast<std::int64_t>(at),
             how,
             static_cast<std::uint32_t>(keeps),
             static_cast<std::uint8_t>(command)};
    return r;
  };
  for (std::size_t pos = f.bopAt(slot + 1) + kBopLength;;) {
    if (pos >= size) {
      return stop(pos, WalkEnd::How::kCut, 0);
    }
    const std::uint8_t c = in[pos];
    if (c == op::eop) {
      return stop(pos, WalkEnd::How::kEop, 0);
    }
    if (commandLength[c] > 0) {
      const std::size_t n = static_cast<std::size_t>(commandLength[c]);
      if (n > size - pos) {
        return stop(pos, WalkEnd::How::kCut, size - pos);
      }
      pos += n;
    } else if ((c >= op::fnt_num_0 && c <= op::fnt_num_63) || c == op::fnt1) {
      const std::size_t n = c == op::fnt1 ? 2 : 1;
      if (n > size - pos) {
        return stop(pos, WalkEnd::How::kCut, 0);
      }
      const int font = c == op::fnt1 ? in[pos + 1] : c - op::fnt_num_0;
      if (c == op::fnt1 && font <= 63) {
        // Every fnt1 of a font fnt_num could select is written as that fnt_num.
        event(pos, n, PageEvent::Kind::kFont, font);
      } else {
        r.fonts.add(static_cast<unsigned>(font));
        if (!selected[static_cast<std::size_t>(font)]) {
          r.firsts.emplace_back(pos, font);
        }
      }
      selected[static_cast<std::size_t>(font)] = true;
      pos += n;
    } else if (c >= op::xxx1 && c <= op::xxx4) {
      const std::size_t k = c - op::xxx1 + 1u;
      // The length, and the nine bytes the landscape test reads from the text on.
      if (1 + k + 9 > size - pos) {
        return stop(pos, WalkEnd::How::kCut, 0);
      }
      const std::uint64_t n = 1 + k + test::readUnsigned(in, pos + 1, static_cast<int>(k));
      const bool drop =
          slot == 0 && landscape &&
          std::string(in.begin() + static_cast<std::ptrdiff_t>(pos + 1 + k),
                      in.begin() + static_cast<std::ptrdiff_t>(pos + 10 + k)) == "landscape";
      if (n > size - pos) {
        return stop(pos, WalkEnd::How::kCut, drop ? 0 : size - pos);
      }
      if (drop) {
        event(pos, static_cast<std::size_t>(n), PageEvent::Kind::kDrop, 0);
      }
      pos += static_cast<std::size_t>(n);
    } else if (c >= op::fnt_def1 && c <= op::fnt_def4) {
      const std::size_t k = c - op::fnt_def1 + 1u;
      if (15 + k > size - pos) {
        return stop(pos, WalkEnd::How::kCut, 0);
      }
      const std::size_t n = 15 + k + std::size_t{in[pos + 13 + k]} + in[pos + 14 + k];
      if (n > size - pos) {
        return stop(pos, WalkEnd::How::kCut, 0);
      }
      event(pos, n, PageEvent::Kind::kDrop, 0);
      pos += n;
    } else {
      return stop(pos, WalkEnd::How::kBad, 0, c);
    }
  }
}

// Every page's record, against the model, over random pages with faults planted and cut short at
// many places: read in every way, walked by the copier and by helpers, asked for in any order.
TEST(PageRecords, EachPlacedPageNamesWhatACopyOneCommandAtATimeLooksAt) {
  const InputHeld sources[] = {
      InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWindows, InputHeld::kMappedWhole};
  const Fault faults[] = {
      {"a bad opcode", {250}},
      {"a bop", {op::bop}},
      {"fnt1 of a font fnt_num selects", {op::fnt1, 7}},
      {"a special that runs past the end", {op::xxx4, 0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    const bool landscape = seed % 3 == 0;
    std::vector<Bytes> bodies;
    DviFixture f = randomPages(seed + 100, 10, landscape, bodies, 1200).finish();
    std::mt19937 rng(seed);
    std::string what = "seed " + std::to_string(seed) + (landscape ? ", landscape" : "");
    const int page = static_cast<int>(rng() % 10);
    const std::vector<std::size_t> starts = commandStarts(bodies[static_cast<std::size_t>(page)]);
    const Fault& fault = faults[seed % std::size(faults)];
    const std::size_t at = f.bopAt(page + 1) + kBopLength + (landscape && page == 0 ? 11 : 0) +
                           starts[rng() % starts.size()];
    for (std::size_t i = 0; i < fault.command.size(); ++i) {
      f.poke1(at + i, fault.command[i]);
    }
    what += std::string(", ") + fault.what + " in page " + std::to_string(page + 1);
    // Cut short, the file keeps its pointers: the input phase reads them first, from the whole.
    const std::size_t cut = seed % 2 == 0 ? f.size() : f.bopAt(8) + 5 + rng() % 3000;
    SCOPED_TRACE(what + ", cut at " + std::to_string(cut));
    DviReader whole(f.bytes());
    RunSettings settings = initSettings();
    const InputStructure input = readInputStructure(whole, settings);
    DviFixture cutFile = f;
    cutFile.truncate(std::min(cut, f.size()));
    const test::TempFile file = cutFile.tempFile();
    for (const InputHeld source : sources) {
      for (const WalkLimits& walks : {test::kWalkedByTheCopier, test::kWalkedByHelpers}) {
        SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)) +
                     (walks.use == WalkHelpers::kAlways ? ", helpers" : ", the copier alone"));
        DviReader in = test::heldReader(cutFile, file.path(), source, 64);
        const PageRules rules(input, 0);
        PageRecords records(in, input.pages, rules, test::everyPagePlaced(10), walks);
        for (const std::int32_t slot : {9, 0, 4, 5, 1, 2, 3, 8, 6, 7}) {
          const ModelRecord want = modelRecord(cutFile, slot, landscape);
          const PageRecord got = records.record(slot);
          EXPECT_EQ(got.body, static_cast<std::int64_t>(f.bopAt(slot + 1) + kBopLength));
          EXPECT_EQ(got.end, want.end) << "page " << slot + 1;
          EXPECT_EQ(std::vector<PageEvent>(got.events.begin(), got.events.end()), want.events)
              << "page " << slot + 1;
          FontSet gotFonts = got.wideFonts != nullptr ? *got.wideFonts : FontSet{};
          if (got.wideFonts != nullptr) {
            EXPECT_EQ(gotFonts.words[0], got.fonts) << "page " << slot + 1;
          }
          gotFonts.words[0] = got.fonts;
          EXPECT_EQ(gotFonts, want.fonts) << "page " << slot + 1;
          std::vector<std::pair<std::size_t, int>> firsts;
          for (const FontSelection& first : records.fontSelections(slot, got.end)) {
            firsts.emplace_back(first.at, first.font);
          }
          EXPECT_EQ(firsts, want.firsts) << "page " << slot + 1;
        }
      }
    }
  }
}

// A special of a short text at the end of an input cut within the nine bytes its landscape test
// reads: a copy stops at it, while a walk for the page's colours reads it and goes on. The record
// ends where the copy stops, at every cut, however the input is held and walked.
TEST(PageRecords, APageReadOnForItsColoursPastWhereItsCopyStopsEndsWhereTheCopyStops) {
  DviBuilder b;
  b.preamble();
  b.bop({1}).setChars("one").eop();
  b.bop({2}).special("color push rgb 1 0 0").setChars("two").special("ab").setChars("x").eop();
  b.bop({3}).special("color pop").eop();
  const DviFixture f = b.finish();
  const Bytes& bytes = f.bytes();
  const Bytes ab = {op::xxx1, 2, 'a', 'b'};
  const std::size_t special = static_cast<std::size_t>(
      std::search(bytes.begin(), bytes.end(), ab.begin(), ab.end()) - bytes.begin());
  DviReader whole(bytes);
  RunSettings settings = initSettings();
  const InputStructure input = readInputStructure(whole, settings);
  // From the text whole to the last byte before the nine the test reads.
  for (std::size_t cut = special + ab.size(); cut < special + 2 + 9; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    DviFixture cutFile = f;
    cutFile.truncate(cut);
    const test::TempFile file = cutFile.tempFile();
    const ModelRecord want = modelRecord(cutFile, 1, false);
    ASSERT_EQ(want.end, (WalkEnd{static_cast<std::int64_t>(special), WalkEnd::How::kCut, 0}));
    for (const InputHeld source :
         {InputHeld::kMemory, InputHeld::kBlocks, InputHeld::kMappedWindows}) {
      for (const WalkLimits& walks : {test::kWalkedByTheCopier, test::kWalkedByHelpers}) {
        SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)) +
                     (walks.use == WalkHelpers::kAlways ? ", helpers" : ", the copier alone"));
        DviReader in = test::heldReader(cutFile, file.path(), source, 64);
        const PageRules rules(input, 0);
        WalkPlan plan = test::everyPagePlaced(3);
        plan.colours = true;
        PageRecords records(in, input.pages, rules, std::move(plan), walks);
        const PageRecord got = records.record(1);
        EXPECT_EQ(got.end, want.end);
        EXPECT_EQ(std::vector<PageEvent>(got.events.begin(), got.events.end()), want.events);
      }
    }
  }
}

// A run stopped early ends the helpers whatever they are doing, also while they wait for the
// copier to come nearer.
TEST(PageRecords, HelpersEndWhenTheCopierStopsEarly) {
  std::vector<Bytes> bodies;
  const DviFixture f = randomPages(9, 700, false, bodies).finish();
  DviReader in(f.bytes());
  RunSettings settings = initSettings();
  const InputStructure input = readInputStructure(in, settings);
  const PageRules rules(input, 0);
  for (const int taken : {0, 3, 600}) {
    WalkPlan plan = Placements(settings, input.pages.totalPages).plan();
    ASSERT_TRUE(plan.forward);
    PageRecords records(in,
                        input.pages,
                        rules,
                        std::move(plan),
                        {.use = WalkHelpers::kAlways, .chunkBytes = 0, .ahead = 3, .threads = 3});
    EXPECT_EQ(records.helpers(), 3U);
    for (int n = 0; n < taken; ++n) {
      records.record(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }  // the destructor must not hang
}

// A mapped input cut while the copier and the helpers read it: whichever touches a lost page first
// gets it replaced by zeros, and the run then ends with the eof message; a cut after the last
// read of a page and before the end ends it with the changed-input message, and one after the
// end leaves exactly the run on the uncut file. Never a signal, never a success with zeros
// copied: copied in order, and reversed, where the helpers read every page's colours before the
// first is copied.
TEST(PageWalks, AMappedInputCutDuringTheRunEndsInEofOrAsIfItWereNot) {
#if FOLVEX_EMULATED && defined(__s390x__)
  GTEST_SKIP() << "qemu-s390x hands the SIGBUS handler a wrong fault address";
#endif
  if (!test::kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  DviBuilder b;
  b.preamble();
  for (int k = 0; k < 3000; ++k) {
    b.bop({k});
    b.special(k % 3 == 0 ? "color push rgb 1 0 0" : k % 3 == 1 ? "color pop" : "background Red");
    for (int r = 0; r < 120; ++r) {
      b.setRule(k + r, r);
    }
    b.eop();
  }
  const DviFixture f = b.finish();
  for (const bool reversed : {false, true}) {
    const auto choose = [reversed](RunSettings& s) { s.pageSpecs[0].fromEnd = reversed; };
    const LayoutOutcome uncut = runLayout(
        f, choose, LayoutRun{.input = InputHeld::kMemory, .walks = test::kWalkedByTheCopier});
    ASSERT_TRUE(uncut.message.empty());
    int cutShort = 0;
    for (int delay = 0; delay < 3000; delay += 150) {
      SCOPED_TRACE("cut after " + std::to_string(delay) + " us" + (reversed ? ", reversed" : ""));
      const test::TempFile file = f.tempFile();
      const Sink out;
      const Sink err;
      std::string message;
      std::thread cutter;
      try {
        DviReader in = test::openReader(file.path(), FileReading::kMapped, 1 << 16);
        RunSettings settings = initSettings();
        settings.quiet = true;
        choose(settings);
        const InputStructure input = readInputStructure(in, settings);
        DviWriter writer(out.file(), false, 1000);
        cutter = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
          std::filesystem::resize_file(file.path(), f.bytes().size() / 3);
        });
        EXPECT_EQ(layoutPages(settings,
                              input,
                              in,
                              writer,
                              err.file(),
                              {.use = WalkHelpers::kAlways, .chunkBytes = 4096, .threads = 3}),
                  0);
      } catch (const FatalError& e) {
        message = e.what();
      }
      cutter.join();
      if (message.empty()) {
        EXPECT_EQ(out.contents(), uncut.output);
      } else if (message != "! input file changed during the run") {
        EXPECT_EQ(message, "! unexpected eof on DVI file");
        ++cutShort;
      }
    }
    EXPECT_GT(cutShort, 0) << "no cut came before the end of a run";
  }
}

// What heads the first page, and what goes wrong in a later one.
struct Variant {
  const char* what;
  const char* firstSpecial;                 // nullptr: none
  std::function<void(DviBuilder&)> damage;  // written into page 6, before its eop
};

// Twelve pages whose colours run over the page breaks. Fonts 0 to 9, 63 and 70 are defined in
// the postamble; each page but the ordinary ones ends its walk in another way.
DviFixture variantPages(const Variant& v) {
  DviBuilder b;
  for (const int font : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 70}) {
    b.defineFont(font, "f" + std::to_string(font), static_cast<std::uint32_t>(font) * 3U);
  }
  b.preamble();
  const auto page = [&b](int n) -> DviBuilder& {
    b.bop({n});
    return b;
  };
  page(1);
  if (v.firstSpecial != nullptr) {
    b.special(v.firstSpecial);
  }
  b.special("color push rgb 1 0 0").fnt(1).setChars("first").eop();
  // Font 2's first selection, wherever this page is placed.
  page(2).setChars("x").fnt(2).setChars("two").special("color pop").eop();
  // fnt1 of a font that fnt_num selects: the copy writes it as fnt_num.
  page(3).special("color push Blue").fnt(1).fntCmd(1, 5).setChars("fnt1 five").eop();
  // A definition inside the page, which the copy leaves out.
  page(4).fnt(1).fontDef(1, 9, "f9", 27, 10, 10).setChars("def").special("color pop").eop();
  page(5).fnt(63).setChars("sixty-three").fnt(1).special("color push Red").eop();
  page(6).fntCmd(1, 70).setChars("seventy");
  if (v.damage) {
    v.damage(b);
  }
  b.fnt(1).setChars("six").eop();
  page(7).fnt(3).special("color push " + std::string(300, 'L'), 4).fnt(1).setChars("long").eop();
  for (int n = 8; n <= 12; ++n) {
    page(n).fnt(n % 4).setChars("ordinary").special(n % 2 == 0 ? "color pop" : "color push A");
    b.right(2, 1000).fnt(1).setChars("page").eop();
  }
  return b.finish();
}

// Pages whose walks end in every way (a font's first selection, fnt1 of a font fnt_num could
// select, a fnt_def inside a page, a first page whose specials leave it, a damaged page), placed
// out of order: each run must write and say what a run that reads its input a block at a time,
// with the copier walking every page itself, writes and says.
TEST(PageWalks, EveryWayOfHoldingAndWalkingTheInputGivesTheSameRun) {
  const Variant variants[] = {
      {"nothing else", nullptr, {}},
      {"a landscape first page", "landscape", {}},
      {"a first page whose setup special heads the output", "header=x.pro", {}},
      {"a bad opcode in page 6", nullptr, [](DviBuilder& b) { b.byte(250); }},
      {"page 6 selects font 50, never defined", nullptr, [](DviBuilder& b) { b.fnt(50); }},
      {"a special in page 6 that runs past the end",
       nullptr,
       [](DviBuilder& b) {
         b.raw(Bytes{op::xxx4, 0x7F, 0, 0, 0});
       }},
  };
  struct Layout {
    const char* what;
    std::function<void(RunSettings&)> choose;
  };
  const Layout layouts[] = {
      {"reversed", [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {"a booklet",
       [](RunSettings& s) {
         setLayout(s, 4, {{3, true}, {0}, {1}, {2, true}});
       }},
      {"pairs swapped, at offsets",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0, false, 100, 200}});
       }},
      {"the last three pages, then every page, then the last and the first again",
       [](RunSettings& s) {
         setLayout(
             s, 12, {{11}, {10}, {9}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {11}, {0}});
       }},
  };
  for (const Variant& v : variants) {
    const DviFixture f = variantPages(v);
    for (const Layout& l : layouts) {
      for (const bool quiet : {true, false}) {
        SCOPED_TRACE(std::string(v.what) + ", " + l.what + (quiet ? "" : ", with progress"));
        const test::LayoutOutcome want = runLayout(
            f,
            l.choose,
            LayoutRun{
                .input = InputHeld::kBlocks, .quiet = quiet, .walks = test::kWalkedByTheCopier});
        if (v.damage) {
          ASSERT_NE(want.message, "");
        } else {
          ASSERT_EQ(want.message, "");
        }
        for (const InputHeld source : {InputHeld::kBlocks,
                                       InputHeld::kMemory,
                                       InputHeld::kMappedWindows,
                                       InputHeld::kMappedWhole}) {
          for (const bool helpers : {false, true}) {
            if (source == InputHeld::kBlocks && !helpers) {
              continue;  // the run wanted
            }
            SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)) +
                         (helpers ? ", walked by helpers" : ""));
            ASSERT_EQ(runLayout(f,
                                l.choose,
                                LayoutRun{.input = source,
                                          .quiet = quiet,
                                          .walks = helpers ? test::kWalkedByHelpers
                                                           : test::kWalkedByTheCopier}),
                      want);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace folvex
