// Pages taken from TeX-made documents, printed as a printer prints them: the outputs of the
// selections people make (from the second page on, pages from the middle, all of them reversed,
// the guide's booklet and its odd and even pages) must go through dvips and Ghostscript, and
// through dvipdfmx and Ghostscript, without an error and on the paper the document asks for.
// LaTeX documents set themselves up on their first page (PostScript headers, the paper size,
// dvipdfmx's named objects), which most of these selections do not start with.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/guide.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

struct Document {
  const char* name;     // tests/data/drivers/<name>.tex
  const char* program;  // tex or latex
  const char* needs;    // a file of the TeX packages it uses; empty for none
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name;
}

// LaTeX documents, made for dvips and, with the driver option, for dvipdfmx.
const Document kLatexDocuments[] = {
    {"linked", "latex", "hyperref.sty"},
    {"coloured", "latex", "xcolor.sty"},
    {"pictures", "latex", "graphicx.sty"},
    {"drawn", "latex", "tikz.sty"},
};
// Plain TeX with PostScript headers of its own, for dvips alone.
const Document kPlainDocuments[] = {{"headed", "tex", ""}};

// Each selection, as a script run in the directory of book.dvi, and the files it makes.
struct Selection {
  const char* name;
  std::string script;
  std::vector<std::string> outputs;
};

std::vector<Selection> selections() {
  return {
      {"from the second page", "folvex -q -f 2 book.dvi out.dvi\n", {"out.dvi"}},
      {"pages 3 to 5", "folvex -q -i 3..5 book.dvi out.dvi\n", {"out.dvi"}},
      {"reversed", "folvex -q -r book.dvi out.dvi\n", {"out.dvi"}},
      {"the guide's booklet", guideRecipe("booklet"), {"fronts.dvi", "backs.dvi"}},
      {"the guide's odd and even pages", guideRecipe("odd-even"), {"odd.dvi", "even.dvi"}},
  };
}

// Ghostscript, told to say each page's size in PostScript points as it ends the page.
constexpr const char* kReportPageSize =
    "<< /EndPage { exch pop 2 ne { currentpagedevice /PageSize get"
    " { round cvi =only ( ) print } forall (\\n) print } if true } bind >> setpagedevice";

// What printing a file gave: its page sizes ("420 595"), or why it failed.
struct Printed {
  std::set<std::string> sizes;
  std::string problem;
};

Printed ghostscript(const fs::path& file) {
  Printed p;
  const ProcessResult gs = runProgram("gs",
                                      {"-q",
                                       "-dBATCH",
                                       "-dNOPAUSE",
                                       "-dSAFER",
                                       "-sDEVICE=nullpage",
                                       "-c",
                                       kReportPageSize,
                                       "-f",
                                       file.string()});
  // The sizes, and anything else: an error and Ghostscript's account of where it stood.
  std::istringstream lines(gs.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.find_first_not_of("0123456789 ") == std::string::npos) {
      p.sizes.insert(line);
    } else if (p.problem.size() < 500) {
      p.problem += line + "\n";
    }
  }
  if (gs.status != 0 || !gs.errors.empty()) {
    p.problem += "gs ended with status " + std::to_string(gs.status) + ": " + gs.errors;
  }
  return p;
}

Printed throughDvips(const fs::path& dvi) {
  const fs::path ps = fs::path(dvi).replace_extension(".ps");
  // In the document's directory, where its header files and pictures are.
  const ProcessResult dvips =
      runProgram("dvips", {"-q", "-o", ps.string(), dvi.string()}, "", dvi.parent_path().string());
  if (dvips.status != 0 || !dvips.errors.empty()) {
    return {{}, "dvips ended with status " + std::to_string(dvips.status) + ": " + dvips.errors};
  }
  return ghostscript(ps);
}

Printed throughDvipdfmx(const fs::path& dvi) {
  const fs::path pdf = fs::path(dvi).replace_extension(".pdf");
  const ProcessResult run =
      runProgram("dvipdfmx", {"-o", pdf.string(), dvi.string()}, "", dvi.parent_path().string());
  // A named object that is not there, or a special that failed on it: what a page is missing
  // when its document's setup did not come with it. (Links into pages left out, and links that
  // a second page on the sheet puts beyond the paper, are warned about too, and are fine.)
  std::string problem;
  std::istringstream lines(run.errors);
  std::string line;
  while (std::getline(lines, line)) {
    for (const char* sign : {"used, but not defined", "not exist", "failed"}) {
      if (line.find(sign) != std::string::npos) {
        problem += line + "\n";
      }
    }
  }
  if (run.status != 0 || !problem.empty()) {
    return {{}, "dvipdfmx ended with status " + std::to_string(run.status) + ":\n" + problem};
  }
  return ghostscript(pdf);
}

// Why these documents cannot be made and printed here; empty when they can.
std::string missingTools(const Document& d) {
  return missingForDocument(
      {d.program, "dvips", "gs", "dvipdfmx"},
      d.needs,
      "texlive-latex-base, texlive-latex-recommended, texlive-pictures, ghostscript");
}

class DriversTest : public ::testing::TestWithParam<Document> {
 protected:
  void SetUp() override {
    if (const std::string missing = missingTools(GetParam()); !missing.empty()) {
      if (inCi()) {
        FAIL() << missing << "; CI must have them";
      }
      GTEST_SKIP() << missing;
    }
    dir_ = std::make_unique<TempDir>("folvex-drivers-");
  }

  // The document made for one driver, as book.dvi in a directory of its own.
  fs::path make(const std::string& driver) const {
    const Document& d = GetParam();
    const fs::path source = fs::path(FOLVEX_TEST_DATA) / "drivers" / (std::string(d.name) + ".tex");
    const fs::path dir = dir_->path() / driver;
    fs::create_directory(dir);
    const TexResult tex =
        driver == "dvips"
            ? makeDvi(source, dir, d.program)
            : makeDvi(source, dir, d.program, "book", "\\def\\driver{" + driver + "}");
    EXPECT_TRUE(tex.problem.empty()) << tex.problem;
    if (!tex.problem.empty()) {
      return {};
    }
    if (tex.dvi.filename() != "book.dvi") {
      fs::rename(tex.dvi, dir / "book.dvi");
    }
    return dir / "book.dvi";
  }

  // Runs each selection on book.dvi and prints what it makes as print does, which must give
  // what printing book.dvi itself gives.
  void checkSelections(const fs::path& book, Printed (*print)(const fs::path&)) const {
    const Printed input = print(book);
    ASSERT_EQ(input.problem, "") << "the input itself";
    ASSERT_FALSE(input.sizes.empty());
    const std::string bin = fs::path(FOLVEX_BINARY).parent_path().string();
    for (const Selection& s : selections()) {
      SCOPED_TRACE(s.name);
      ASSERT_FALSE(s.script.empty()) << "docs/guide.md lacks the recipe";
      const ProcessResult run =
          runProgram("bash",
                     {"-c", "set -eu\nexport PATH='" + bin + "':\"$PATH\"\n" + s.script},
                     "",
                     book.parent_path().string());
      ASSERT_EQ(run.status, 0) << s.script << run.errors;
      for (const std::string& output : s.outputs) {
        const Printed printed = print(book.parent_path() / output);
        EXPECT_EQ(printed.problem, "") << output;
        EXPECT_EQ(printed.sizes, input.sizes) << output;
      }
    }
  }

 private:
  std::unique_ptr<TempDir> dir_;
};

std::string documentName(const ::testing::TestParamInfo<Document>& info) {
  return info.param.name;
}

class ThroughDvips : public DriversTest {};

TEST_P(ThroughDvips, SelectedPagesPrintOnTheDocumentsPaper) {
  const fs::path book = make("dvips");
  ASSERT_FALSE(book.empty());
  checkSelections(book, throughDvips);
}

INSTANTIATE_TEST_SUITE_P(Latex, ThroughDvips, ::testing::ValuesIn(kLatexDocuments), documentName);
INSTANTIATE_TEST_SUITE_P(Plain, ThroughDvips, ::testing::ValuesIn(kPlainDocuments), documentName);

class ThroughDvipdfmx : public DriversTest {};

TEST_P(ThroughDvipdfmx, SelectedPagesPrintOnTheDocumentsPaper) {
  const fs::path book = make("dvipdfmx");
  ASSERT_FALSE(book.empty());
  checkSelections(book, throughDvipdfmx);
}

INSTANTIATE_TEST_SUITE_P(Latex, ThroughDvipdfmx, ::testing::ValuesIn(kLatexDocuments),
                         documentName);

}  // namespace
}  // namespace folvex::test
