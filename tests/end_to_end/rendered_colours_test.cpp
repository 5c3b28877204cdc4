// Pages of TeX-made documents whose colours run over page breaks, printed as a printer prints
// them: each page that folvex takes out (-i K), starts from (-f K) or reverses (-r) must render,
// through dvips and Ghostscript, pixel for pixel as dvips renders that page of the input alone
// (dvips -pp K), which starts it in the colours the pages before it leave. At offsets, where
// pixels would not line up, the dvitype listing shows the colour specials that start each placed
// page, and the colours each one leaves.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/colour_model.hpp"
#include "support/dvi_builder.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

struct Document {
  const char* name;     // tests/data/colours/<name>.tex
  const char* program;  // tex or latex
  const char* needs;    // a file of the TeX packages it uses; empty for none
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name;
}

const Document kDocuments[] = {
    {"spanning", "latex", "xcolor.sty"},
    {"nested", "latex", "xcolor.sty"},
    {"popping", "tex", ""},
    {"slides", "latex", "beamer.cls"},
};

std::string missingTools(const Document& d) {
  return missingForDocument({d.program, "dvips", "gs", "dvitype"},
                            d.needs,
                            "texlive-latex-recommended, texlive-pictures, ghostscript");
}

class RenderedColours : public ::testing::TestWithParam<Document> {
 protected:
  void SetUp() override {
    if (const std::string missing = missingTools(GetParam()); !missing.empty()) {
      if (inCi()) {
        FAIL() << missing << "; CI must have them";
      }
      GTEST_SKIP() << missing;
    }
    dir_ = std::make_unique<TempDir>("folvex-colours-");
    const fs::path source =
        fs::path(FOLVEX_TEST_DATA) / "colours" / (std::string(GetParam().name) + ".tex");
    const TexResult tex = makeDvi(source, dir_->path(), GetParam().program);
    ASSERT_TRUE(tex.problem.empty()) << tex.problem;
    input_ = tex.dvi;
    listing_ = listDvi(input_);
    ASSERT_TRUE(listing_.problems.empty()) << describeProblems(listing_);
    ASSERT_GT(listing_.pages.size(), 2U);
  }

  int pageCount() const { return static_cast<int>(listing_.pages.size()); }

  // Page page (1-based) of dvi, made PostScript by dvips and drawn by Ghostscript at 30 dpi,
  // as the bytes of a PPM image. Ghostscript draws dvips's Black (CMYK), which dvips writes
  // where a colour ends, a shade lighter than the black of a page that sets no colour, unless
  // it converts colours the fast way; with it, both are black.
  std::string render(const fs::path& dvi, int page) const {
    const fs::path ps = dir_->path() / "page.ps";
    const ProcessResult dvips =
        runProgram("dvips",
                   {"-q", "-pp", std::to_string(page), "-o", ps.string(), dvi.string()},
                   "",
                   dir_->str());
    EXPECT_EQ(dvips.status, 0) << dvips.errors;
    const ProcessResult gs = renderWithGhostscript(ps, 30);
    EXPECT_EQ(gs.status, 0) << gs.errors;
    EXPECT_FALSE(gs.output.empty());
    return gs.output;
  }

  fs::path folvex(const std::vector<std::string>& options, const std::string& output) const {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input_.string());
    args.push_back((dir_->path() / output).string());
    const ProcessResult run = runFolvex(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    return dir_->path() / output;
  }

  std::unique_ptr<TempDir> dir_;
  fs::path input_;
  DviListing listing_;
};

TEST_P(RenderedColours, EverySelectedPageRendersAsDvipsRendersItAlone) {
  std::vector<std::string> alone;  // page K of the input as dvips -pp K draws it
  for (int k = 1; k <= pageCount(); ++k) {
    alone.push_back(render(input_, k));
  }
  for (int k = 1; k <= pageCount(); ++k) {
    const std::string& want = alone[static_cast<std::size_t>(k - 1)];
    EXPECT_TRUE(render(folvex({"-i", std::to_string(k)}, "only.dvi"), 1) == want) << "-i " << k;
    EXPECT_TRUE(render(folvex({"-f", std::to_string(k)}, "from.dvi"), 1) == want) << "-f " << k;
  }
  const fs::path reversed = folvex({"-r"}, "reversed.dvi");
  for (int k = 1; k <= pageCount(); ++k) {
    EXPECT_TRUE(render(reversed, pageCount() + 1 - k) == alone[static_cast<std::size_t>(k - 1)])
        << "-r, input page " << k;
  }
}

// The text of a dvitype line "xxx 'text'", or nothing for any other command.
std::optional<std::string> specialText(const std::string& command) {
  if (command.rfind("xxx '", 0) != 0 || command.back() != '\'') {
    return std::nullopt;
  }
  return command.substr(5, command.size() - 6);
}

TEST_P(RenderedColours, PagesAtOffsetsStartWithTheirColoursAndLeaveTheirDocumentsNext) {
  const Bytes in = readFile(input_);
  std::vector<std::int64_t> bops;
  for (const ListedPage& page : listing_.pages) {
    bops.push_back(page.offset);
  }
  static const std::array<std::uint8_t, 256> kFixed = [] {
    std::array<std::uint8_t, 256> fixed{};
    for (std::size_t c = 0; c < fixed.size(); ++c) {
      fixed[c] = static_cast<std::uint8_t>(commandLength[c]);
    }
    return fixed;
  }();
  ColourModel model(in, bops, kFixed);
  // Pairs with the second page first, then the odd pages alone, reversed.
  struct Layout {
    std::vector<std::string> options;
    std::vector<std::vector<int>> sheets;  // the input pages (0-based) on each output page
  };
  std::vector<Layout> layouts(2);
  layouts[0].options = {"-m", "2:1(148mm,0mm),0(0mm,10mm)"};
  for (int k = 0; k < pageCount(); k += 2) {
    layouts[0].sheets.push_back(k + 1 < pageCount() ? std::vector<int>{k + 1, k}
                                                    : std::vector<int>{k});
  }
  layouts[1].options = {"-m", "2:-0(1in,1in)"};
  for (int k = (pageCount() + 1) / 2 * 2 - 2; k >= 0; k -= 2) {
    layouts[1].sheets.push_back({k});
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.options[1]);
    const DviListing out = listDvi(folvex(layout.options, "sheets.dvi"));
    ASSERT_TRUE(out.problems.empty()) << describeProblems(out);
    ASSERT_EQ(out.pages.size(), layout.sheets.size());
    ColourModelState read;  // the output's colours, as dvips reads them
    int last = -1;
    for (std::size_t s = 0; s < out.pages.size(); ++s) {
      const std::vector<ListedCommand>& commands = out.pages[s].commands;
      std::size_t at = 0;
      // What heads the first page, the first input page's setup, is no placed page's.
      while (at < commands.size() && commands[at].text != "push") {
        ++at;
      }
      for (const int page : layout.sheets[s]) {
        SCOPED_TRACE("output page " + std::to_string(s + 1) + ", input page " +
                     std::to_string(page + 1));
        ASSERT_LT(at, commands.size());
        ASSERT_EQ(commands[at++].text, "push");
        while (at < commands.size() && (commands[at].text.rfind("right4 ", 0) == 0 ||
                                        commands[at].text.rfind("down4 ", 0) == 0)) {
          ++at;
        }
        // Right after the offsets, what the model says the page needs to start in its colours.
        const ColourModelState before =
            last < 0 ? ColourModelState{} : model.at(static_cast<std::size_t>(last + 1));
        for (const std::string& t : pageSpecialTexts(
                 colourChange(before, model.at(static_cast<std::size_t>(page))), 0, kFixed)) {
          ASSERT_LT(at, commands.size());
          EXPECT_EQ(commands[at].text, "xxx '" + t + "'");
          read = afterSpecials(read, {t});
          ++at;
        }
        // The page itself, up to the placement's pop, leaves the colours it leaves in its
        // document.
        std::vector<std::string> texts;
        for (int depth = 1; at < commands.size() && depth > 0; ++at) {
          const std::string& c = commands[at].text;
          depth += c == "push" ? 1 : c == "pop" ? -1 : 0;
          if (const std::optional<std::string> t = specialText(c)) {
            texts.push_back(*t);
          }
        }
        read = afterSpecials(read, texts);
        // No background is written as a white one, which prints the same.
        ColourModelState left = read;
        if (left.background == "gray 1") {
          left.background.reset();
        }
        EXPECT_EQ(left, model.at(static_cast<std::size_t>(page + 1)));
        last = page;
      }
    }
  }
}

// Colour specials with the bytes dvips reads as blanks, or that end what it reads, before their
// keywords, between them and after them: page 2 of each file, taken out, must render as dvips
// renders it alone, in the colours that page 1's special leaves.
TEST(RenderedColourBytes, PagesStartInTheColoursDvipsReadsFromTheBytes) {
  if (findOnPath("dvips").empty() || findOnPath("gs").empty()) {
    if (inCi()) {
      FAIL() << "dvips and gs are needed; CI must have them";
    }
    GTEST_SKIP() << "dvips or gs is missing";
  }
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      "\0color push rgb 1 0 0"sv,
      "\x80\x01\tcolor push rgb 1 0 0"sv,
      "color\x80push\x01rgb 1 0 0"sv,
      "color push rgb 1 0 0\0junk"sv,
      "color push \x80\x1frgb 1 0 0"sv,
      "color\0push rgb 1 0 0"sv,
      "\tbackground\x80rgb 1 1 0"sv,
      "background \0rgb 1 1 0"sv,
  };
  const TempDir dir("folvex-colour-bytes-");
  const auto render = [&](const fs::path& dvi, int page) {
    const fs::path ps = dir.path() / "page.ps";
    const ProcessResult dvips =
        runProgram("dvips", {"-q", "-pp", std::to_string(page), "-o", ps.string(), dvi.string()});
    EXPECT_EQ(dvips.status, 0) << dvips.errors;
    const ProcessResult gs = renderWithGhostscript(ps, 20);
    EXPECT_EQ(gs.status, 0) << gs.errors;
    EXPECT_FALSE(gs.output.empty());
    return gs.output;
  };
  for (const std::string_view text : cases) {
    std::string shown;
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      shown += b >= ' ' && b < 0x7f ? std::string(1, c) : "\\x" + std::to_string(b);
    }
    SCOPED_TRACE(shown);
    // Blue pushed first, so that a push of nothing, or a global colour, shows.
    DviBuilder b;
    b.preamble();
    b.bop({1}).special("color push rgb 0 0 1").down(4, 4 << 20).special(text);
    b.setRule(1 << 21, 1 << 21).eop();
    b.bop({2}).down(4, 4 << 20).setRule(1 << 21, 1 << 21).eop();
    const fs::path input = dir.path() / "bytes.dvi";
    b.finish().writeTo(input);
    const fs::path output = dir.path() / "page2.dvi";
    const ProcessResult run = runFolvex({"-q", "-i", "2", input.string(), output.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(render(output, 1) == render(input, 2));
  }
}

std::string documentName(const ::testing::TestParamInfo<Document>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Documents, RenderedColours, ::testing::ValuesIn(kDocuments), documentName);

}  // namespace
}  // namespace folvex::test
