// Real DVI files and a real DVI reader for end-to-end tests: TeX makes the inputs (plain TeX, or
// pLaTeX and upLaTeX for Japanese), and dvitype (pdvitype, updvitype) reads what comes out.
// dvitype's listing is parsed into pages of commands so that tests can compare contents, and every
// line it prints that is not a plain account of a well-formed file (an error, a warning, a check
// that did not hold) is collected as a problem.

#ifndef FOLVEX_TESTS_SUPPORT_TEX_TOOLS_HPP_
#define FOLVEX_TESTS_SUPPORT_TEX_TOOLS_HPP_

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_binary.hpp"

namespace folvex::test {

// Why tex or dvitype cannot be used here; empty when both are on PATH.
std::string missingTexTools();
// The same for pTeX's and upTeX's LaTeX and DVI readers, and dvipdfmx.
std::string missingJapaneseTexTools();

// Why a TeX-made document cannot be made and printed here, empty when it can: the programs
// that are not on PATH, or else needs, a file of its TeX packages, when kpsewhich does not find
// it (none when empty). packages names the Debian packages that hold them.
std::string missingForDocument(std::initializer_list<const char*> programs, const char* needs,
                               const char* packages);

struct TexResult {
  std::filesystem::path dvi;  // the DVI file TeX wrote; empty when the run failed
  std::string problem;        // why it failed, with the end of TeX's log; empty on success
};

// Copies source into workDir and runs engine (plain TeX, or platex, uplatex, latex, ...) on the
// copy there, in batch mode with no standard input, so that the source tree is never written
// to. Any TeX error counts as failure. With a jobname, TeX reads first before and then the copy,
// and names the DVI file after jobname.
TexResult makeDvi(const std::filesystem::path& source, const std::filesystem::path& workDir,
                  const std::string& engine = "tex", const std::string& jobname = "",
                  const std::string& before = "");

// One command as dvitype lists it at output level 2, without the byte offset: "setchar72",
// "right3 218453", "xxx 'text'", "fntdef1 0: cmr10---loaded at size 655360 DVI units".
struct ListedCommand {
  std::int64_t offset = 0;  // byte offset of the opcode in the file
  std::string text;
};

struct ListedPage {
  std::int64_t offset = 0;  // byte offset of the bop
  std::string counts;       // as dvitype shows them: "-3", or "1.0.2" when later counts are set
  std::vector<ListedCommand> commands;  // everything between bop and eop, both left out
};

struct ListedFont {
  int number = 0;
  std::string name;  // "cmr10", or "cmr10 scaled 2000"
};

struct DviListing {
  std::int32_t magnification = 0;
  std::string comment;  // the preamble comment
  std::vector<ListedPage> pages;
  bool postambleRead = false;  // dvitype reached the postamble and read its fields
  std::int64_t postambleOffset = -1;
  std::int32_t postamblePages = -1;
  std::int32_t stackDepth = -1;
  std::int64_t maxV = -1;  // the postamble's l and u: the tallest and the widest page
  std::int64_t maxH = -1;
  // How far the pages really reach, when that is beyond l or u: dvitype warns about it at the
  // end. -1 without such a warning.
  std::int64_t observedMaxV = -1;
  std::int64_t observedMaxH = -1;
  std::vector<ListedFont> postambleFonts;  // in the postamble's order
  // Lines that report an error or a warning (other than the two above), lines this parser does
  // not know, and what the listing lacks (an eop, the postamble). Empty for a file that dvitype
  // accepts as it is.
  std::vector<std::string> problems;
  // dvitype could not open a TFM file: no fault of the DVI file, but the listing is incomplete.
  bool missingTfm = false;
};

// Parses the standard output of `dvitype -output-level=2`, or of pTeX's pdvitype or upTeX's
// updvitype, which also list dir and show character codes beside the characters.
DviListing parseDvitypeListing(std::string_view text);

// Runs reader (dvitype, pdvitype or updvitype) at output level 2 on dvi and parses its listing.
// A non-zero exit status and anything on the reader's standard error stream (where its fatal
// "Bad DVI file" goes) are problems. Level 2 lists every command with its parameters, and below
// level 3 the reader takes the postamble after the last page, where it checks the page count,
// the last back-pointer, the stack depth, the font definitions against those met on the pages,
// and the trailer. pdvitype and updvitype learn from the trailer whether dir may stand in the
// pages only when they read the postamble first, at level 4: they are run once more at that
// level, and what it reports is a problem too.
DviListing listDvi(const std::filesystem::path& dvi, const std::string& reader = "dvitype");

// Every problem on its own line, for failure messages.
std::string describeProblems(const DviListing& listing);

// Ghostscript's print of a PostScript or PDF file at dpi, as raw PPM pages: into outputFile (a
// name with %d gives a file a page), or on standard output, which the result holds, for "-".
ProcessResult renderWithGhostscript(const std::filesystem::path& file, int dpi,
                                    const std::string& outputFile = "-");

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_TEX_TOOLS_HPP_
