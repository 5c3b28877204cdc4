/*
 * Runs TeX, DVI readers and Ghostscript as child processes and turns a reader's listing into a
 * DviListing. makeDvi produces a DVI file; listDvi runs a reader on one and passes the text to
 * parseDvitypeListing. The parser goes line by line, testing each against the small patterns that
 * fits understands and taking values out with numbersIn. A line is accepted only when it matches a
 * known form in the right part of the listing, so unfamiliar wording shows up as a problem instead
 * of being passed over.
 */
#include "support/tex_tools.hpp"

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/run_binary.hpp"

namespace folvex::test {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whether s has the shape of form, where '#' stands for an optionally signed decimal number and
// '*' for any run of characters.
bool fits(std::string_view s, std::string_view form) {
  if (form.empty()) {
    // Form and text must run out together: "12x" does not fit "#".
    return s.empty();
  }
  if (form[0] == '*') {
    // Tries the shortest run first, from nothing up to all that is left, so "''" fits "'*'" with
    // an empty run.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (fits(s.substr(i), form.substr(1))) {
        return true;
      }
    }
    return false;
  }
  if (form[0] == '#') {
    std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    const std::size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
      ++i;
    }
    // The number takes every digit in reach and gives none back; a '-' without a digit after it
    // does not count.
    return i > digits && fits(s.substr(i), form.substr(1));
  }
  return !s.empty() && s[0] == form[0] && fits(s.substr(1), form.substr(1));
}

// What dvitype prints at level 2 for each command of a sound page, after the command's name:
// the form of the rest of the line. A complaint about a command is appended to its line, so a
// line with a complaint fits no form.
const std::map<std::string, std::string, std::less<>>& commandForms() {
  // Built at the first call and shared after that. std::less<> lets a string_view be looked up
  // without making a string of it.
  static const std::map<std::string, std::string, std::less<>> forms = [] {
    std::map<std::string, std::string, std::less<>> f = {
        {"setrule", "height #, width #"},
        {"putrule", "height #, width #"},
        {"xxx", "'*'"},
        {"fntdef1", "#: *---loaded at size # DVI units"},
        {"fntdef2", "#: *---loaded at size # DVI units"},
        {"fntdef3", "#: *---loaded at size # DVI units"},
        {"fntdef4", "#: *---loaded at size # DVI units"}};
    for (const char* name :
         {"set1",   "set2",   "set3",   "set4", "put1",  "put2",  "put3",  "put4",  "right1",
          "right2", "right3", "right4", "w0",   "w1",    "w2",    "w3",    "w4",    "x0",
          "x1",     "x2",     "x3",     "x4",   "down1", "down2", "down3", "down4", "y0",
          "y1",     "y2",     "y3",     "y4",   "z0",    "z1",    "z2",    "z3",    "z4",
          "fnt1",   "fnt2",   "fnt3",   "fnt4", "dir"}) {
      f.emplace(name, "#");
    }
    return f;
  }();
  return forms;
}

bool isSoundCommand(std::string_view text) {
  const std::size_t blank = text.find(' ');
  // pdvitype and updvitype add the character's code in hexadecimal: setchar72 ("48), and for
  // a character of a Japanese font its type: set2 9295("244F) type=0.
  if (startsWith(text, "setchar") && text.size() > 7 && text[7] != '-') {
    // '#' admits a sign, hence the test for '-' above: setchar-1 skips this branch and is refused
    // below.
    return fits(text.substr(7), "#") || fits(text.substr(7), "# (\"*)");
  }
  if (blank == std::string_view::npos) {
    // fntnum23, or a command without parameters
    return text == "nop" || text == "push" || text == "pop" ||
           (startsWith(text, "fntnum") && fits(text.substr(6), "#") && text[6] != '-');
  }
  const std::string_view name = text.substr(0, blank);
  const std::string_view rest = text.substr(blank + 1);
  // Four characters let set1 to set4 and put1 to put4 in and keep setrule and putrule out. Without
  // the hexadecimal code, as in "set2 300", the table below decides.
  if ((startsWith(name, "set") || startsWith(name, "put")) && name.size() == 4 &&
      (fits(rest, "#(\"*)") || fits(rest, "#(\"*) type=#"))) {
    return true;
  }
  const auto form = commandForms().find(name);
  return form != commandForms().end() && fits(rest, form->second);
}

// Reads up to the first character that is not a digit, so "123: push" gives 123. The result stays
// 0 when there is no number or it does not fit in 64 bits.
std::int64_t leadingNumber(std::string_view s) {
  std::int64_t value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

// The numbers in s, in order; s is known to fit a form with that many '#'.
std::vector<std::int64_t> numbersIn(std::string_view s) {
  std::vector<std::int64_t> numbers;
  std::size_t i = 0;
  while (i < s.size()) {
    // A '-' is a sign only right before a digit. Digits inside names count as well: "Font 3:
    // cmr10" gives 3 and 10, so callers pick numbers by their place from the front.
    const bool negative = s[i] == '-' && i + 1 < s.size() && std::isdigit(s[i + 1]) != 0;
    if (negative || std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
      numbers.push_back(leadingNumber(s.substr(i)));
      // Starting at i + 1 steps over the sign or the first digit, then over the rest of the
      // number.
      i = s.find_first_not_of("0123456789", i + 1);
      if (i == std::string_view::npos) {
        break;
      }
    } else {
      ++i;
    }
  }
  return numbers;
}

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  // One pass more than count, because the newline that ends the text is found first. For the lines
  // a and b, each ended by a newline, and a count of 1, the passes find the newline after b and
  // then the one after a, which leaves b.
  for (std::size_t n = 0; n <= count && start > 0; ++n) {
    start = text.rfind('\n', start - 1);
    if (start == std::string::npos) {
      return text;
    }
  }
  return text.substr(start + 1);
}

}  // namespace

std::string missingTexTools() {
  std::string missing;
  for (const char* tool : {"tex", "dvitype"}) {
    if (findOnPath(tool).empty()) {
      missing += std::string(missing.empty() ? "" : " and ") + tool;
    }
  }
  return missing.empty() ? "" : missing + " not on PATH (Debian texlive-base, texlive-binaries)";
}

std::string missingJapaneseTexTools() {
  std::string missing;
  for (const char* tool : {"platex", "uplatex", "pdvitype", "updvitype", "dvipdfmx"}) {
    if (findOnPath(tool).empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
  }
  return missing.empty()
             ? ""
             : missing + " not on PATH (Debian texlive-lang-japanese, texlive-binaries)";
}

std::string missingForDocument(std::initializer_list<const char*> programs, const char* needs,
                               const char* packages) {
  std::string missing;
  for (const char* program : programs) {
    if (findOnPath(program).empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + program;
    }
  }
  // The TeX file is looked for only once all the programs are found. kpsewhich prints the path of
  // a file it finds and nothing otherwise; when kpsewhich itself is absent, the file is the one
  // reported.
  if (missing.empty() && *needs != '\0' &&
      (findOnPath("kpsewhich").empty() || runProgram("kpsewhich", {needs}).output.empty())) {
    missing = needs;
  }
  return missing.empty() ? "" : missing + " not found (Debian " + packages + ")";
}

TexResult makeDvi(const std::filesystem::path& source, const std::filesystem::path& workDir,
                  const std::string& engine, const std::string& jobname,
                  const std::string& before) {
  TexResult result;
  const std::filesystem::path copy = workDir / source.filename();
  std::error_code error;
  // An earlier copy is replaced, so a document can be made again in the same directory. source
  // must not lie in workDir itself: copy_file reports an error for a file copied onto itself.
  std::filesystem::copy_file(
      source, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    result.problem = "cannot copy " + source.string() + ": " + error.message();
    return result;
  }
  std::vector<std::string> args = {"-interaction=batchmode", "-halt-on-error"};
  std::filesystem::path dvi = copy;
  if (jobname.empty()) {
    args.push_back(copy.filename().string());
  } else {
    args.push_back("-jobname=" + jobname);
    // This argument is TeX input, not a file name: the text of before, then the command that reads
    // the copy.
    args.push_back(before + "\\input " + copy.filename().string());
    dvi.replace_filename(jobname);
  }
  const ProcessResult tex = runProgram(engine, args, "", workDir);
  // Turns paper.tex, or a bare jobname, into the name TeX writes. A jobname must hold no dot,
  // since a.b would become a.dvi here.
  dvi.replace_extension(".dvi");
  // Status 0 is not enough: TeX can succeed without writing a DVI file when a document has no
  // pages.
  if (tex.status != 0 || !std::filesystem::exists(dvi)) {
    std::filesystem::path log = dvi;
    log.replace_extension(".log");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.problem = engine + " " + source.filename().string() + " ended with status " +
                     std::to_string(tex.status) + "; end of its log:\n" + lastLines(text.str(), 20);
    return result;
  }
  result.dvi = dvi;
  return result;
}

DviListing parseDvitypeListing(std::string_view text) {
  DviListing listing;
  // These two flags, with postambleOffset and postambleRead in the listing, tell which part is
  // being read: preamble, page, between pages, or postamble before or after its fields. The same
  // line can be sound in one part and a problem in another.
  bool inPage = false;
  bool seenPage = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves nothing over, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // dvitype ends most lines with a blank.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // Holds its own copy of the view, taken here, after the trimming, so problems are stored
    // without trailing blanks.
    const auto problem = [&listing, line] {
      listing.problems.emplace_back(line);
      if (line.find("TFM file can't be opened") != std::string_view::npos) {
        listing.missingTfm = true;
      }
    };

    if (line.empty() || (inPage && line[0] == '[') ||
        (line[0] == ' ' && fits(line, " (this font is magnified #%)"))) {
      continue;  // spacing, the characters of a run of text again, a note on a font definition
    }
    // Only digits may stand before the first colon and blank: "123: push" is a command at offset
    // 123, while "Font 3: cmr10" goes on to the postamble's checks.
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos && colon > 0 &&
        line.find_first_not_of("0123456789") == colon) {
      const std::int64_t offset = leadingNumber(line);
      const std::string_view command = line.substr(colon + 2);
      if (startsWith(command, "beginning of page ")) {
        if (inPage || listing.postambleOffset >= 0) {
          problem();
        }
        // A page begun in the wrong place is reported but added all the same, so the commands
        // after it have a page to go to. 18 is the length of "beginning of page ".
        listing.pages.push_back({offset, std::string(command.substr(18)), {}});
        inPage = true;
        seenPage = true;
      } else if (!inPage) {
        problem();
      } else if (command == "eop") {
        inPage = false;
      } else {
        // Stored before it is judged, so an unsound command appears both in its page and among the
        // problems.
        listing.pages.back().commands.push_back({offset, std::string(command)});
        if (!isSoundCommand(command)) {
          problem();
        }
      }
      continue;
    }
    // Within a page, a line that has no offset and was not skipped above is a problem, such as a
    // message on a line of its own.
    if (inPage) {
      problem();
      continue;
    }
    if (listing.postambleOffset < 0) {
      // Until this line comes, what is accepted depends on seenPage: preamble lines before the
      // first page, nothing else after it.
      if (fits(line, "Postamble starts at byte #.")) {
        listing.postambleOffset = numbersIn(line)[0];
      } else if (seenPage) {
        problem();
      } else if (fits(line, "magnification=#;*")) {
        listing.magnification = static_cast<std::int32_t>(numbersIn(line)[0]);
      } else if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') {
        // The length test keeps a single quote mark from serving as both ends, where size() - 2
        // would wrap around.
        listing.comment = std::string(line.substr(1, line.size() - 2));
      } else if (!fits(line, "This is *DVItype, Version *") && line != "Options selected:" &&
                 !startsWith(line, "  ") && !fits(line, "numerator/denominator=#/#")) {
        problem();
      }
      continue;
    }
    // Taken once: a second line of this form fits none of the branches and ends up as a problem.
    if (!listing.postambleRead && fits(line, "maxv=#, maxh=#, maxstackdepth=#, totalpages=#")) {
      const std::vector<std::int64_t> n = numbersIn(line);
      listing.maxV = n[0];
      listing.maxH = n[1];
      listing.stackDepth = static_cast<std::int32_t>(n[2]);
      listing.postamblePages = static_cast<std::int32_t>(n[3]);
      listing.postambleRead = true;
    } else if (listing.postambleRead && fits(line, "warning: observed maxv was #")) {
      // The two warnings go into fields of their own and not into problems, so a test can decide
      // whether a page beyond the stated size matters.
      listing.observedMaxV = numbersIn(line)[0];
    } else if (listing.postambleRead && fits(line, "warning: observed maxh was #")) {
      listing.observedMaxH = numbersIn(line)[0];
    } else if (listing.postambleRead && fits(line, "Font #: *") &&
               line.find("---") == std::string_view::npos) {
      // Fonts are listed here by name alone. A line with "---" carries something more after the
      // name and falls through to the problems.
      listing.postambleFonts.push_back(
          {static_cast<int>(numbersIn(line)[0]), std::string(line.substr(colon + 2))});
    } else {
      problem();
    }
  }
  // The listing may stop early; what was read up to then is kept, with a problem for each part
  // that is lacking.
  if (inPage) {
    listing.problems.emplace_back("the listing ends inside page " + listing.pages.back().counts);
  }
  if (!listing.postambleRead) {
    listing.problems.emplace_back("dvitype did not read the postamble");
  }
  return listing;
}

DviListing listDvi(const std::filesystem::path& dvi, const std::string& reader) {
  const ProcessResult run = runProgram(reader, {"-output-level=2", dvi.string()});
  DviListing listing = parseDvitypeListing(run.output);
  // Checked after parsing, so a reader that gave up midway still yields the pages it listed, next
  // to this problem.
  if (run.status != 0) {
    listing.problems.push_back(reader + " ended with status " + std::to_string(run.status));
  }
  if (!run.errors.empty()) {
    listing.problems.push_back(reader + " on its error stream: " + run.errors);
  }
  if (reader != "dvitype") {
    // Only this run's status and error stream are used; its listing is not parsed, and the pages
    // returned are those of level 2.
    const ProcessResult full = runProgram(reader, {"-output-level=4", dvi.string()});
    if (full.status != 0 || !full.errors.empty()) {
      listing.problems.push_back(reader + " at level 4 ended with status " +
                                 std::to_string(full.status) + ": " + full.errors);
    }
  }
  return listing;
}

std::string describeProblems(const DviListing& listing) {
  std::string text;
  for (const std::string& line : listing.problems) {
    text += line + "\n";
  }
  return text;
}

ProcessResult renderWithGhostscript(const std::filesystem::path& file, int dpi,
                                    const std::string& outputFile) {
  // -q keeps Ghostscript's own messages off standard output, where they would mix with the image
  // when outputFile is "-". -dNOPAUSE and -dBATCH make it go from page to page and exit at the end
  // without waiting for input.
  return runProgram("gs",
                    {"-q",
                     "-dBATCH",
                     "-dNOPAUSE",
                     "-dSAFER",
                     "-dUseFastColor",
                     "-sDEVICE=ppmraw",
                     "-r" + std::to_string(dpi),
                     "-sOutputFile=" + outputFile,
                     file.string()});
}

}  // namespace folvex::test
