// Pages of TeX-made documents that use what other pages define (PGF's shadings, fadings and
// patterns, beamer's ball bullets: dvipdfmx forms and named objects, and PostScript that dvips
// keeps in global memory), printed as a printer prints them: every page that folvex places
// alone (-i K, -f K, -r, odd and even pages) must render, through its document's driver and
// Ghostscript, pixel for pixel as that page of the whole document renders, and with no message
// the whole document does not give. A page placed at an offset of a whole number of pixels must
// render as its page moved by as many, but for the drivers' own rounding in shadings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

struct Document {
  const char* name;    // tests/data/definitions/<name>.tex
  const char* before;  // TeX read before it: the driver, the theme
  const char* driver;  // dvips or dvipdfmx
  const char* needs;   // a file of the TeX packages it uses
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name << " for " << d.driver;
}

const Document kDocuments[] = {
    {"talk", "\\def\\theme{Madrid}", "dvipdfmx", "beamer.cls"},
    {"talk", "\\def\\theme{Warsaw}", "dvipdfmx", "beamer.cls"},
    {"shaded", "\\def\\driver{dvipdfmx}", "dvipdfmx", "tikz.sty"},
    {"shaded", "\\def\\driver{dvips}", "dvips", "tikz.sty"},
};

constexpr std::size_t kDpi = 36;

// A page as Ghostscript draws it: width, height and the RGB bytes.
struct Image {
  std::size_t width = 0;
  std::size_t height = 0;
  std::string rgb;
};

Image readPpm(const fs::path& path) {
  const Bytes bytes = readFile(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  Image image;
  std::string magic;
  in >> magic;
  std::size_t max = 0;
  for (std::size_t* field : {&image.width, &image.height, &max}) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> *field;
  }
  in.get();
  image.rgb.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(image.rgb.size(), image.width * image.height * 3);
  return image;
}

// What printing a file gave: its pages, and the drivers' and Ghostscript's messages, a line each.
struct Printed {
  std::vector<Image> pages;
  std::set<std::string> messages;
};

void addLines(std::set<std::string>& to, const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      to.insert(line);
    }
  }
}

class RenderedDefinitions : public ::testing::TestWithParam<Document> {
 protected:
  void SetUp() override {
    const Document& d = GetParam();
    const std::string missing =
        missingForDocument({"latex", d.driver, "gs"},
                           d.needs,
                           "texlive-latex-recommended, texlive-pictures, ghostscript");
    if (!missing.empty()) {
      if (inCi()) {
        FAIL() << missing << "; CI must have them";
      }
      GTEST_SKIP() << missing;
    }
    dir_ = std::make_unique<TempDir>("folvex-definitions-");
    const fs::path source =
        fs::path(FOLVEX_TEST_DATA) / "definitions" / (std::string(d.name) + ".tex");
    // Twice, for beamer's table of contents.
    for (int run = 0; run < 2; ++run) {
      const TexResult tex = makeDvi(source, dir_->path(), "latex", "doc", d.before);
      ASSERT_TRUE(tex.problem.empty()) << tex.problem;
      input_ = tex.dvi;
    }
    whole_ = print(input_);
    ASSERT_GT(whole_.pages.size(), 3U);
  }

  Printed print(const fs::path& dvi) const {
    Printed p;
    const std::string dir = dir_->path().string();
    const bool pdf = std::string(GetParam().driver) == "dvipdfmx";
    const fs::path printed = dir_->path() / (pdf ? "printed.pdf" : "printed.ps");
    const ProcessResult driver =
        pdf ? runProgram("dvipdfmx", {"-q", "-o", printed.string(), dvi.string()}, "", dir)
            : runProgram("dvips", {"-q", "-o", printed.string(), dvi.string()}, "", dir);
    EXPECT_EQ(driver.status, 0) << driver.errors;
    addLines(p.messages, driver.errors);
    for (const fs::directory_entry& e : fs::directory_iterator(dir_->path())) {
      if (e.path().extension() == ".ppm") {
        fs::remove(e.path());
      }
    }
    const ProcessResult gs =
        renderWithGhostscript(printed, kDpi, (dir_->path() / "page-%d.ppm").string());
    addLines(p.messages, gs.output);
    addLines(p.messages, gs.errors);
    if (gs.status != 0) {
      p.messages.insert("gs ended with status " + std::to_string(gs.status));
    }
    for (int k = 1; fs::exists(dir_->path() / ("page-" + std::to_string(k) + ".ppm")); ++k) {
      p.pages.push_back(readPpm(dir_->path() / ("page-" + std::to_string(k) + ".ppm")));
    }
    return p;
  }

  Printed folvex(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), options.begin(), options.end());
    const fs::path out = dir_->path() / "out.dvi";
    args.push_back(input_.string());
    args.push_back(out.string());
    const ProcessResult run = runFolvex(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    return print(out);
  }

  // The messages printing gave that printing the whole document does not.
  std::set<std::string> newMessages(const Printed& p) const {
    std::set<std::string> fresh;
    std::set_difference(p.messages.begin(),
                        p.messages.end(),
                        whole_.messages.begin(),
                        whole_.messages.end(),
                        std::inserter(fresh, fresh.end()));
    return fresh;
  }

  int pageCount() const { return static_cast<int>(whole_.pages.size()); }

  std::unique_ptr<TempDir> dir_;
  fs::path input_;
  Printed whole_;
};

// The pixels of a that differ from those of b moved dx to the right by more than tolerance in
// some colour, where both have them.
int differing(const Image& a, const Image& b, std::size_t dx = 0, int tolerance = 0) {
  int n = 0;
  for (std::size_t y = 0; y < std::min(a.height, b.height); ++y) {
    for (std::size_t x = 0; x + dx < std::min(a.width, b.width); ++x) {
      const std::size_t i = (y * a.width + x) * 3;
      const std::size_t j = (y * b.width + x + dx) * 3;
      for (std::size_t c = 0; c < 3; ++c) {
        const int from = static_cast<unsigned char>(a.rgb[i + c]);
        const int to = static_cast<unsigned char>(b.rgb[j + c]);
        if (std::abs(from - to) > tolerance) {
          ++n;
          break;
        }
      }
    }
  }
  return n;
}

TEST_P(RenderedDefinitions, EveryPlacedPagePrintsAsInTheWholeDocument) {
  struct Layout {
    std::vector<std::string> options;
    std::vector<int> pages;  // the input pages on the output's pages, 1-based
  };
  std::vector<Layout> layouts;
  const int n = pageCount();
  for (int k = 1; k <= n; ++k) {
    layouts.push_back({{"-i", std::to_string(k)}, {k}});
  }
  layouts.push_back({{"-f", "3"}, {}});
  layouts.push_back({{"-r"}, {}});
  layouts.push_back({{"-m", "2:1"}, {}});
  layouts.push_back({{"-m", "2:0"}, {}});
  for (int k = 3; k <= n; ++k) {
    layouts[static_cast<std::size_t>(n)].pages.push_back(k);
  }
  for (int k = n; k >= 1; --k) {
    layouts[static_cast<std::size_t>(n) + 1].pages.push_back(k);
  }
  for (int k = 2; k <= n; k += 2) {
    layouts[static_cast<std::size_t>(n) + 2].pages.push_back(k);
    layouts[static_cast<std::size_t>(n) + 3].pages.push_back(k - 1);
  }
  if (n % 2 == 1) {
    layouts.back().pages.push_back(n);
  }
  for (const Layout& layout : layouts) {
    std::string name;
    for (const std::string& o : layout.options) {
      name += o + " ";
    }
    SCOPED_TRACE(name);
    const Printed p = folvex(layout.options);
    EXPECT_EQ(newMessages(p), std::set<std::string>{});
    ASSERT_EQ(p.pages.size(), layout.pages.size());
    for (std::size_t k = 0; k < layout.pages.size(); ++k) {
      const Image& want = whole_.pages[static_cast<std::size_t>(layout.pages[k] - 1)];
      EXPECT_EQ(differing(p.pages[k], want), 0) << "page " << layout.pages[k];
    }
  }
}

TEST_P(RenderedDefinitions, APageAtAnOffsetKeepsItsForms) {
  // An inch, a whole number of pixels: the drivers' rounding moves only colours in shadings,
  // by a few steps, where a form clipped to nothing loses whole balls and bars.
  const Printed p = folvex({"-m", "1:0(1in,0in)"});
  EXPECT_EQ(newMessages(p), std::set<std::string>{});
  ASSERT_EQ(p.pages.size(), whole_.pages.size());
  for (std::size_t k = 0; k < p.pages.size(); ++k) {
    EXPECT_EQ(differing(whole_.pages[k], p.pages[k], kDpi, 32), 0) << "page " << k + 1;
  }
}

std::string documentName(const ::testing::TestParamInfo<Document>& info) {
  std::string name = std::string(info.param.name) + "_" + info.param.driver;
  const std::string before = info.param.before;
  if (const std::size_t theme = before.find("theme{"); theme != std::string::npos) {
    name += "_" + before.substr(theme + 6, before.size() - theme - 7);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, RenderedDefinitions, ::testing::ValuesIn(kDocuments),
                         documentName);

}  // namespace
}  // namespace folvex::test
