// Placed pages start in their colours: after a page placed out of order, or not right after the
// page before it, the output's colour state is made the one the page starts in in its document,
// with the fewest specials, right after the placement's push and offsets; runs that place pages
// in order without gaps write what they wrote before colour states were kept.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "layout/layout_loop.hpp"
#include "support/bytes.hpp"
#include "support/colour_model.hpp"
#include "support/dvi_builder.hpp"
#include "support/layout_run.hpp"
#include "support/output_pages.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::ColourModel;
using test::ColourModelState;
using test::DviBuilder;
using test::DviFixture;
using test::setLayout;
using test::Sink;

Bytes layOut(const Bytes& file, const std::function<void(RunSettings&)>& choose,
             const WalkLimits& walks = {}) {
  const Sink sink;
  DviReader in(file);
  RunSettings settings = initSettings();
  settings.quiet = true;
  choose(settings);
  const InputStructure input = readInputStructure(in, settings);
  {
    DviWriter out(sink.file(), false);
    EXPECT_EQ(layoutPages(settings, input, in, out, nullptr, walks), 0);
  }
  return sink.contents();
}

// Eight pages whose colours run over page breaks: pushes, nested pushes, pops of what earlier
// pages pushed, a global colour, a background, and a colour special in xxx4 form. Each page
// starts with its number in a special of its own.
DviFixture colouredPages() {
  const std::vector<std::vector<std::string>> pages = {
      {"color push rgb 1 0 0"},
      {"color push gray 0.5"},
      {"color pop", "background rgb 1 1 0"},
      {"color pop", "color pop", "color cmyk 0 1 0 0"},
      {},
      {"color push " + std::string(300, 'x'), "color push Blue"},
      {"color pop", "background  rgb 0 1 1"},
      {"color pop", "color Black"},
  };
  DviBuilder b;
  b.preamble();
  int n = 0;
  for (const std::vector<std::string>& specials : pages) {
    b.bop({++n}).special("p" + std::to_string(n)).setChars("ab");
    for (const std::string& s : specials) {
      b.special(s, s.size() > 255 ? 4 : 1).setChars("c");
    }
    b.eop();
  }
  return b.finish();
}

// The same bytes with every colour special made something else of the same length: a file
// without colour states, whose output is the output without them.
Bytes withoutColours(Bytes bytes) {
  for (const std::string_view word : {std::string_view("color"), std::string_view("background")}) {
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), word.begin(), word.end())) != bytes.end();) {
      *at = 'X';
    }
  }
  return bytes;
}

TEST(PageColours, RunsInInputOrderWithoutGapsWriteNoColourSpecial) {
  const std::function<void(RunSettings&)> runs[] = {
      [](RunSettings&) {},
      [](RunSettings& s) {
        setLayout(s, 2, {{0}, {1, false, 100}});
      },
      [](RunSettings& s) {
        setLayout(s, 4, {{0}, {1}, {2, false, 0, 9}, {3, false, 9, 9}});
      },
      [](RunSettings& s) { s.lastPage = 5; },
      [](RunSettings& s) { s.maxPages = 3; },
  };
  const DviFixture f = colouredPages();
  for (std::size_t k = 0; k < std::size(runs); ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(withoutColours(layOut(f.bytes(), runs[k])),
              layOut(withoutColours(f.bytes()), runs[k]));
  }
}

// Pages placed out of order start with what the independent model says they need, and leave the
// colours their input pages leave: the output, read as dvips reads it, shows each page in its
// own colours.
TEST(PageColours, APageOutOfOrderStartsInItsOwnColours) {
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> choose;
  };
  const Case cases[] = {
      {"reversed", [](RunSettings& s) { s.pageSpecs[0].fromEnd = true; }},
      {"one page",
       [](RunSettings& s) {
         s.includeRanges[0] = PageRange{5, 5};
         s.includeCount = 1;
       }},
      {"from the fourth page", [](RunSettings& s) { s.firstPage = 4; }},
      {"odd pages", [](RunSettings& s) { setLayout(s, 2, {{0}}); }},
      {"pairs swapped, at offsets",
       [](RunSettings& s) {
         setLayout(s, 2, {{1}, {0, false, 100, 200}});
       }},
      {"each page twice",
       [](RunSettings& s) {
         setLayout(s, 1, {{0}, {0, true}});
       }},
      {"a booklet",
       [](RunSettings& s) {
         setLayout(s, 4, {{3, true}, {0}, {1}, {2, true}});
       }},
  };
  const DviFixture f = colouredPages();
  std::vector<std::int64_t> bops;
  for (int page = 1; page <= f.pageCount(); ++page) {
    bops.push_back(static_cast<std::int64_t>(f.bopAt(page)));
  }
  static const std::array<std::uint8_t, 256> kFixed = [] {
    std::array<std::uint8_t, 256> fixed{};
    for (std::size_t c = 0; c < fixed.size(); ++c) {
      fixed[c] = static_cast<std::uint8_t>(commandLength[c]);
    }
    return fixed;
  }();
  for (const Case& c : cases) {
    for (const bool helpers : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (helpers ? ", walked by helpers" : ""));
      ColourModel model(f.bytes(), bops, kFixed);
      const Bytes out =
          layOut(f.bytes(), c.choose, helpers ? test::kWalkedByHelpers : test::kWalkedByTheCopier);
      ColourModelState state;  // the output's, as dvips reads it
      int last = -1;
      int placed = 0;
      for (const test::OutputPage& page : test::outputPages(out)) {
        for (const Bytes& body : page.placed) {
          ++placed;
          // The page's number: its first special after the colours, "p<n>".
          const std::string text(body.begin(), body.end());
          const std::size_t mark = text.find("\x02p");
          ASSERT_NE(mark, std::string::npos);
          const int input = text[mark + 2] - '1';
          const Bytes change = test::colourChange(
              last < 0 ? ColourModelState{} : model.at(static_cast<std::size_t>(last + 1)),
              model.at(static_cast<std::size_t>(input)));
          EXPECT_EQ(test::between(body, 0, mark - 1), input == last + 1 ? Bytes{} : change)
              << "placement " << placed << ", input page " << input + 1;
          state = test::afterSpecials(state, test::pageSpecialTexts(body, 0, kFixed));
          // No background is written as a white one, which prints the same.
          ColourModelState read = state;
          if (read.background == "gray 1") {
            read.background.reset();
          }
          EXPECT_EQ(read, model.at(static_cast<std::size_t>(input + 1)))
              << "placement " << placed << ", input page " << input + 1;
          last = input;
        }
      }
      EXPECT_GT(placed, 0);
    }
  }
}

}  // namespace
}  // namespace folvex
