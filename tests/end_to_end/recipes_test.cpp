// The printing recipes of docs/guide.md, run as the guide prints them. Each shell block that
// follows a "<!-- recipe: NAME -->" line runs in bash, with the built folvex first on PATH, on a
// book.dvi that plain TeX makes from examples/numbered.tex: N pages that carry a frame and their
// number, nothing else (for the handout, a talk.dvi that LaTeX makes from examples/talk.tex, N
// beamer slides that show their number). dvitype reads every output back; each placed page is
// known by the digits it shows, must still hold that input page's commands, and may be moved only
// by the offsets folvex writes in front of it. The sheets so read are then taken as a reader takes
// them (two-up sheets left to right, odd and even pages front and back, booklet sheets folded and
// nested in the order they were written, signatures each so and then gathered, handout pages top
// to bottom) and must give pages 1 to N in order, with blank pages only at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/guide.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

// 148mm, the width of an A5 page, as folvex reads it: 148 x 186468 sp.
constexpr std::int32_t kA5Width = 27597264;
constexpr std::int32_t kMillimetre = 186468;

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// One input page on an output page: the number it shows and where folvex moved it.
struct Placed {
  int page = 0;
  std::int32_t h = 0;
  std::int32_t v = 0;
};
using Sheet = std::vector<Placed>;

using Commands = std::vector<std::string>;

struct Sheets {
  std::vector<Sheet> sheets;  // the output pages in order
  std::string problem;        // empty when every output page read as placed input pages
};

// A page's commands without font definitions: TeX defines a font on the page that first uses it,
// folvex on the output page that first uses it, from the postamble.
Commands bodyOf(const ListedPage& page) {
  Commands body;
  for (const ListedCommand& command : page.commands) {
    if (!startsWith(command.text, "fntdef")) {
      body.push_back(command.text);
    }
  }
  return body;
}

// The push ... pop groups that commands consist of, each without its push and pop; false when a
// command stands outside them or a group is left open.
bool splitGroups(const Commands& commands, std::vector<Commands>& groups) {
  int depth = 0;
  for (const std::string& command : commands) {
    if (depth == 0) {
      if (command != "push") {
        return false;
      }
      groups.emplace_back();
    } else if (command != "pop" || depth > 1) {
      groups.back().push_back(command);
    }
    depth += command == "push" ? 1 : command == "pop" ? -1 : 0;
  }
  return depth == 0;
}

// Takes the right4 and down4 that folvex writes at the head of a placed page off group.
std::size_t readMoves(const Commands& group, std::size_t end, std::int32_t& h, std::int32_t& v) {
  std::size_t i = 0;
  if (i < end && startsWith(group[i], "right4 ")) {
    h += std::stoi(group[i++].substr(7));
  }
  if (i < end && startsWith(group[i], "down4 ")) {
    v += std::stoi(group[i++].substr(6));
  }
  return i;
}

// One placed page, the commands between its push and its pop, at (h, v) so far: the moves
// folvex wrote, then the commands of the input page whose digits it shows. A page that a later
// run placed again holds placed pages in turn, and each of them is read with its moves added.
std::string readPlaced(const Commands& group, std::int32_t h, std::int32_t v,
                       const DviListing& input, Sheet& sheet) {
  std::string digits;
  for (const std::string& command : group) {
    if (startsWith(command, "setchar")) {
      digits += static_cast<char>(std::stoi(command.substr(7)));
    }
  }
  if (!digits.empty() && digits.size() < 6 &&
      digits.find_first_not_of("0123456789") == std::string::npos) {
    const int page = std::stoi(digits);
    if (page >= 1 && page <= static_cast<int>(input.pages.size())) {
      std::int32_t leafH = h;
      std::int32_t leafV = v;
      const Commands body = bodyOf(input.pages[static_cast<std::size_t>(page - 1)]);
      const std::size_t moves = group.size() >= body.size() ? group.size() - body.size() : 0;
      if (group.size() >= body.size() &&
          std::equal(
              body.begin(), body.end(), group.begin() + static_cast<std::ptrdiff_t>(moves)) &&
          readMoves(group, moves, leafH, leafV) == moves) {
        sheet.push_back({page, leafH, leafV});
        return "";
      }
    }
  }
  const std::size_t moves = readMoves(group, group.size(), h, v);
  std::vector<Commands> inner;
  if (!splitGroups(Commands(group.begin() + static_cast<std::ptrdiff_t>(moves), group.end()),
                   inner)) {
    return "a placed page (showing \"" + digits +
           "\") is neither an input page as TeX made it nor a group of placed pages";
  }
  for (const Commands& placed : inner) {
    if (std::string problem = readPlaced(placed, h, v, input, sheet); !problem.empty()) {
      return problem;
    }
  }
  return "";
}

Sheets readSheets(const fs::path& dvi, const DviListing& input) {
  Sheets result;
  const DviListing output = listDvi(dvi);
  if (!output.problems.empty()) {
    result.problem = "dvitype on " + dvi.filename().string() + ":\n" + describeProblems(output);
    return result;
  }
  for (const ListedPage& page : output.pages) {
    const std::string where = dvi.filename().string() + " page " + page.counts + ": ";
    std::vector<Commands> groups;
    if (!splitGroups(bodyOf(page), groups)) {
      result.problem = where + "commands outside the placed pages";
      return result;
    }
    Sheet sheet;
    for (const Commands& group : groups) {
      if (const std::string problem = readPlaced(group, 0, 0, input, sheet); !problem.empty()) {
        result.problem = where + problem;
        return result;
      }
    }
    result.sheets.push_back(sheet);
  }
  return result;
}

// The page on the left and the page on the right half of a sheet, 0 for a blank half. A page at
// any other place, or two on one half, is reported.
struct Halves {
  int left = 0;
  int right = 0;
  std::string problem;
};

Halves halvesOf(const Sheet& sheet) {
  Halves halves;
  for (const Placed& placed : sheet) {
    int& half = placed.h == 0 ? halves.left : halves.right;
    if ((placed.h != 0 && placed.h != kA5Width) || placed.v != 0 || half != 0) {
      halves.problem = "page " + std::to_string(placed.page) + " at (" + std::to_string(placed.h) +
                       "," + std::to_string(placed.v) + ")";
    }
    half = placed.page;
  }
  return halves;
}

// 1, 2, ..., pages, then 0 (blank) up to count.
std::vector<int> inOrder(int pages, int count) {
  std::vector<int> order;
  for (int page = 1; page <= count; ++page) {
    order.push_back(page <= pages ? page : 0);
  }
  return order;
}

std::string pageCountName(const ::testing::TestParamInfo<int>& info) {
  return std::to_string(info.param) + "pages";
}

class RecipeTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    makeInput("book", "numbered.tex", "pagecount", "tex", missingTexTools());
  }

  // Makes NAME.dvi, for the recipe's directory, with engine from a copy of the example, which
  // takes its page count from the macro count given ahead of it.
  void makeInput(const std::string& name, const std::string& example, const std::string& count,
                 const std::string& engine, const std::string& missing) {
    if (!missing.empty()) {
      if (inCi()) {
        FAIL() << missing << "; CI must have them";
      }
      GTEST_SKIP() << missing;
    }
    dir_ = std::make_unique<TempDir>("folvex-recipes-");
    // TeX works on a copy in a directory of its own, which keeps its files from the recipe's.
    const fs::path texDir = dir_->path() / "tex";
    fs::create_directory(texDir);
    const fs::path source = dir_->path() / (name + ".tex");
    std::ofstream(source) << "\\def\\" << count << "{" << GetParam() << "}\n"
                          << readText(fs::path(FOLVEX_SOURCE_DIR) / "examples" / example);
    const TexResult tex = makeDvi(source, texDir, engine);
    ASSERT_TRUE(tex.problem.empty()) << tex.problem;
    fs::copy_file(tex.dvi, dir_->path() / (name + ".dvi"));
    input_ = listDvi(tex.dvi);
    ASSERT_FALSE(input_.missingTfm) << "dvitype cannot open TeX's TFM files (Debian texlive-base)";
    ASSERT_TRUE(input_.problems.empty()) << describeProblems(input_);
    ASSERT_EQ(input_.pages.size(), static_cast<std::size_t>(GetParam()));
  }

  // Runs the guide's block for the recipe in the directory that holds book.dvi and reads back
  // each of the outputs it names.
  std::map<std::string, std::vector<Sheet>> runRecipe(const std::string& name,
                                                      const std::vector<std::string>& outputs) {
    std::map<std::string, std::vector<Sheet>> sheets;
    const std::string block = guideRecipe(name);
    EXPECT_FALSE(block.empty()) << "docs/guide.md has no shell block marked recipe: " << name;
    const ProcessResult run = runShell("set -eu\n" + block);
    EXPECT_EQ(run.status, 0) << block << run.errors;
    for (const std::string& output : outputs) {
      sheets[output] = sheetsOf(output);
    }
    return sheets;
  }

  // Runs script in bash in the directory that holds book.dvi, with folvex first on PATH.
  ProcessResult runShell(const std::string& script) const {
    const std::string bin = fs::path(FOLVEX_BINARY).parent_path().string();
    return runProgram(
        "bash", {"-c", "export PATH='" + bin + "':\"$PATH\"\n" + script}, "", dir_->str());
  }

  std::vector<Sheet> sheetsOf(const std::string& output) const {
    const Sheets read = readSheets(dir_->path() / output, input_);
    EXPECT_TRUE(read.problem.empty()) << read.problem;
    return read.sheets;
  }

  int pages() const { return GetParam(); }
  const fs::path& directory() const { return dir_->path(); }

 private:
  std::unique_ptr<TempDir> dir_;
  DviListing input_;
};

// Every sheet holds two pages side by side, and read left to right, sheet after sheet, they run
// 1 to N.
class TwoUpRecipe : public RecipeTest {};

TEST_P(TwoUpRecipe, SheetsReadLeftToRightInOrder) {
  const std::vector<Sheet> sheets = runRecipe("two-up", {"two-up.dvi"})["two-up.dvi"];
  std::vector<int> read;
  for (const Sheet& sheet : sheets) {
    const Halves halves = halvesOf(sheet);
    EXPECT_TRUE(halves.problem.empty()) << halves.problem;
    read.push_back(halves.left);
    read.push_back(halves.right);
  }
  EXPECT_EQ(read, inOrder(pages(), (pages() + 1) / 2 * 2));
}

INSTANTIATE_TEST_SUITE_P(Pages, TwoUpRecipe, ::testing::Values(7, 8), pageCountName);

// The k-th page of even.dvi goes on the back of the k-th page of odd.dvi, each one page at the
// origin: front, back, front, back, ... runs 1 to N.
class OddEvenRecipe : public RecipeTest {};

TEST_P(OddEvenRecipe, FrontsAndBacksReadInOrder) {
  auto sheets = runRecipe("odd-even", {"odd.dvi", "even.dvi"});
  const std::vector<Sheet>& odd = sheets["odd.dvi"];
  const std::vector<Sheet>& even = sheets["even.dvi"];
  EXPECT_EQ(odd.size(), static_cast<std::size_t>((pages() + 1) / 2));
  EXPECT_EQ(even.size(), static_cast<std::size_t>(pages() / 2));
  std::vector<int> read;
  for (std::size_t k = 0; k < odd.size(); ++k) {
    for (const std::vector<Sheet>* side : {&odd, &even}) {
      Halves halves;
      if (k < side->size()) {
        halves = halvesOf((*side)[k]);
      }
      EXPECT_TRUE(halves.problem.empty() && halves.right == 0) << halves.problem;
      read.push_back(halves.left);
    }
  }
  EXPECT_EQ(read, inOrder(pages(), (pages() + 1) / 2 * 2));
}

INSTANTIATE_TEST_SUITE_P(Pages, OddEvenRecipe, ::testing::Values(7, 8), pageCountName);

// Sheet k is the k-th page of fronts.dvi printed on the front and the k-th page of backs.dvi
// on the back, turned over about the short edge, so that the back's left half lies behind the
// front's right half. Folded in the middle and nested, the first sheet outermost, the booklet
// reads: the right half of each front and then the left half of its back, sheet 1 to the last;
// then the right half of each back and the left half of its front, the last sheet back to 1.
class BookletRecipe : public RecipeTest {};

TEST_P(BookletRecipe, SheetsNestedInOutputOrderReadInOrder) {
  auto sheets = runRecipe("booklet", {"fronts.dvi", "backs.dvi"});
  const std::size_t count = static_cast<std::size_t>((pages() + 3) / 4);
  std::vector<Halves> fronts;
  std::vector<Halves> backs;
  for (auto [file, halves] : {std::pair{"fronts.dvi", &fronts}, std::pair{"backs.dvi", &backs}}) {
    ASSERT_EQ(sheets[file].size(), count) << file;
    for (const Sheet& sheet : sheets[file]) {
      halves->push_back(halvesOf(sheet));
      EXPECT_TRUE(halves->back().problem.empty()) << file << ": " << halves->back().problem;
    }
  }
  std::vector<int> read;
  for (std::size_t k = 0; k < count; ++k) {
    read.push_back(fronts[k].right);
    read.push_back(backs[k].left);
  }
  for (std::size_t k = count; k-- > 0;) {
    read.push_back(backs[k].right);
    read.push_back(fronts[k].left);
  }
  EXPECT_EQ(read, inOrder(pages(), static_cast<int>(4 * count)));
}

// Every remainder modulo 4, from the smallest booklet up to five sheets.
INSTANTIATE_TEST_SUITE_P(Pages, BookletRecipe, ::testing::Range(2, 18), pageCountName);

// The front-matter lines, run in order on a plain TeX book, whose numbering never starts again:
// the LaTeX line finds no second page numbered 1 and is refused, and main.dvi, which the line
// before made, is still whole, for the guide's next command to select from.
class FrontMatterRecipe : public RecipeTest {};

TEST_P(FrontMatterRecipe, ARefusedLineKeepsTheFileTheLineBeforeMade) {
  const std::string block = guideRecipe("front-matter");
  ASSERT_FALSE(block.empty()) << "docs/guide.md has no shell block marked recipe: front-matter";
  const ProcessResult run = runShell(block);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.errors.ends_with("main.dvi\n! Page specified not found\n")) << run.errors;
  std::vector<int> read;
  for (const Sheet& sheet : sheetsOf("main.dvi")) {
    const Halves halves = halvesOf(sheet);
    EXPECT_TRUE(halves.problem.empty() && halves.right == 0) << halves.problem;
    read.push_back(halves.left);
  }
  EXPECT_EQ(read, inOrder(pages(), pages()));
  const ProcessResult chapter = runShell("folvex -l 5 main.dvi chapter.dvi");
  EXPECT_EQ(chapter.status, 0) << chapter.errors;
  EXPECT_EQ(sheetsOf("chapter.dvi").size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Pages, FrontMatterRecipe, ::testing::Values(8), pageCountName);

// Signature K, of fronts-K.dvi and backs-K.dvi, is a booklet of its own: its sheets folded and
// nested as the booklet's are, it must read as its pages in order. Gathered in the order K, the
// signatures must read 1 to N. Each has the s sheets the guide's block sets, but the last, which
// has the sheets its pages need; when one page is left for it, its back has no pages.
class SignaturesRecipe : public RecipeTest {};

TEST_P(SignaturesRecipe, SignaturesNestedAndGatheredReadInOrder) {
  std::smatch set;
  const std::string block = guideRecipe("signatures");
  ASSERT_TRUE(std::regex_search(block, set, std::regex("(^|\n)s=([0-9]+)\n"))) << block;
  const int sheets = std::stoi(set[2]);
  const int signatures = (pages() + 4 * sheets - 1) / (4 * sheets);
  std::vector<std::string> outputs;
  for (int k = 1; k <= signatures; ++k) {
    outputs.push_back("fronts-" + std::to_string(k) + ".dvi");
    outputs.push_back("backs-" + std::to_string(k) + ".dvi");
  }
  auto files = runRecipe("signatures", outputs);
  EXPECT_FALSE(fs::exists(directory() / ("fronts-" + std::to_string(signatures + 1) + ".dvi")));
  std::vector<int> read;
  int slots = 0;
  for (int k = 1; k <= signatures; ++k) {
    SCOPED_TRACE("signature " + std::to_string(k));
    const int left = pages() - (k - 1) * 4 * sheets;
    const int count = std::min(sheets, (left + 3) / 4);
    const std::vector<Sheet>& fronts = files["fronts-" + std::to_string(k) + ".dvi"];
    const std::vector<Sheet>& backs = files["backs-" + std::to_string(k) + ".dvi"];
    ASSERT_EQ(fronts.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(backs.size(), static_cast<std::size_t>(left == 1 ? 0 : count));
    std::vector<Halves> front;
    std::vector<Halves> back(static_cast<std::size_t>(count));
    for (std::size_t j = 0; j < fronts.size(); ++j) {
      front.push_back(halvesOf(fronts[j]));
      if (j < backs.size()) {
        back[j] = halvesOf(backs[j]);
      }
      EXPECT_TRUE(front[j].problem.empty() && back[j].problem.empty())
          << front[j].problem << back[j].problem;
    }
    for (std::size_t j = 0; j < front.size(); ++j) {
      read.push_back(front[j].right);
      read.push_back(back[j].left);
    }
    for (std::size_t j = front.size(); j-- > 0;) {
      read.push_back(back[j].right);
      read.push_back(front[j].left);
    }
    slots += 4 * count;
  }
  EXPECT_EQ(read, inOrder(pages(), slots));
}

// One, two and three signatures of the guide's two sheets, each with every remainder modulo 4;
// 9 and 17 leave one page for the last.
INSTANTIATE_TEST_SUITE_P(Pages, SignaturesRecipe, ::testing::Range(2, 21), pageCountName);

// Two slides to a page, each at its own size: the first at (41mm, 40mm), the second below it at
// (41mm, 161mm). Read top to bottom, page after page, they run 1 to N.
class HandoutRecipe : public RecipeTest {
 protected:
  void SetUp() override {
    makeInput("talk",
              "talk.tex",
              "slidecount",
              "latex",
              missingForDocument({"latex", "dvitype"}, "beamer.cls", "texlive-latex-recommended"));
  }
};

TEST_P(HandoutRecipe, SlidesReadTopToBottomInOrder) {
  const std::vector<Sheet> handout = runRecipe("handout", {"handout.dvi"})["handout.dvi"];
  const std::int32_t h = 41 * kMillimetre;
  const std::int32_t top = 40 * kMillimetre;
  const std::int32_t bottom = 161 * kMillimetre;
  std::vector<int> read;
  for (const Sheet& sheet : handout) {
    int slides[2] = {0, 0};
    for (const Placed& placed : sheet) {
      const bool upper = placed.v == top;
      EXPECT_TRUE(placed.h == h && (upper || placed.v == bottom) && slides[upper ? 0 : 1] == 0)
          << "slide " << placed.page << " at (" << placed.h << "," << placed.v << ")";
      slides[upper ? 0 : 1] = placed.page;
    }
    read.push_back(slides[0]);
    read.push_back(slides[1]);
  }
  EXPECT_EQ(read, inOrder(pages(), (pages() + 1) / 2 * 2));
}

INSTANTIATE_TEST_SUITE_P(Slides, HandoutRecipe, ::testing::Values(7, 8), pageCountName);

}  // namespace
}  // namespace folvex::test
