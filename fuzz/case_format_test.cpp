// The case format's encoder and decoder held to each other: every argument kind, encoded and
// decoded again, gives back the command line it was built from. A mismatch would leave the seeds
// meaning something other than their names say, and the fuzzer starting from the wrong places.

#include "fuzz/case_format.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {
namespace {

using ::testing::ElementsAreArray;

// Builds cases with CaseEncoder, turns them into bytes with finish and reads those back with
// decodeCommandLine, comparing the arguments, the file and the settings that are no arguments. A
// second group of rows must make the encoder throw instead. The last test leaves the encoding
// aside and runs confine over plain argument lists. Names are decoded and confined against this
// one set of paths, which is why the expectations spell out /d.
const Paths kPaths = pathsIn("/d");

TEST(CaseFormat, DecodingAnEncodedCaseGivesBackItsCommandLine) {
  struct Row {
    const char* what;
    std::function<void(CaseEncoder&)> build;
    std::vector<std::string> args;
    // Rows that leave this and gap out expect false and 0, so a setting that turns up unasked
    // fails them too.
    bool stdoutIsInput = false;
    std::size_t gap = 0;
  };
  const Row rows[] = {
      {"input names",
       [](CaseEncoder& e) { e.input(0).input(1).input(2).input(3); },
       {"/d/in.dvi", "/d/in", "/d/missing", "/d/."}},
      {"output names",
       [](CaseEncoder& e) {
         // The expected names follow the order of the calls. kOutIsInput must give the very string
         // that input(0) gives, and kOutFifoBare the FIFO's name without its extension.
         e.output(kOutFifo).output(kOutFifoBare).output(kOutNoDirectory).output(kOutIsInput);
         e.output(kOutDirectory).output(kOutFresh).output(kOutKeep);
       },
       {"/d/out.dvi",
        "/d/out",
        "/d/none/out.dvi",
        "/d/in.dvi",
        "/d/.",
        "/d/fresh.dvi",
        "/d/keep.dvi"}},
      {"output names for the other kinds of output",
       [](CaseEncoder& e) {
         e.output(kOutNamed).output(kOutLink).output(kOutDangling).output(kOutFull);
       },
       {"/d/named.dvi", "/d/link.dvi", "/d/dangling.dvi", "/d/full.dvi"}},
      {"pages: each prefix, each width of number, joined and separate",
       [](CaseEncoder& e) {
         // A final true puts the value in an argument of its own: "-l", "@-300" rather than
         // "-l@-300". The numbers grow from 7, which fits one byte, to -4000000000, which is
         // outside the range of 32 bits.
         e.page('f', "", 7).page('l', "@", -300, true).page('f', "(@12)", 70000);
         e.page('l', "(@007)", 0).page('f', "", -4000000000, true);
       },
       {"-f7", "-l", "@-300", "-f(@12)70000", "-l(@007)0", "-f", "-4000000000"}},
      {"at most",
       [](CaseEncoder& e) { e.maxPages(0).maxPages(-5, true).maxPages(99999999999); },
       {"-n0", "-n", "-5", "-n99999999999"}},
      {"ranges: prefixes, pairs, leading zeros, missing ends, six of them",
       [](CaseEncoder& e) {
         // Ranges must come back as spelled, not as their values: "0012" keeps its zeros and ".."
         // its missing ends.
         e.ranges('i', "1..3,@5,(@2)7..9").ranges('x', "0012..,..5", true);
         e.ranges('i', "1,2,3,4,5,6");
       },
       {"-i1..3,@5,(@2)7..9", "-x", "0012..,..5", "-i1,2,3,4,5,6"}},
      {"layouts: modulo or none, offsets in every unit, signs and fractions",
       [](CaseEncoder& e) {
         e.layout("2:0,1(5.5in,0in)")
             .layout("4:-1,0(148mm,0mm),1(0mm,-2.5cm),-2(1pt,2.25bp)", true);
         // "-0" and "0" are different page specs, so the sign has to survive even where the number
         // is zero.
         e.layout("3:-0(1dd,-1cc),-2(1.005pc,7sp)").layout("0,0");
         // Malformed on purpose: a '-' without a number, then an offset without a page. The unit
         // "xy" can be encoded, while "km" in the refusal test cannot.
         e.layout("1:-,(1,2xy)");
       },
       {"-m2:0,1(5.5in,0in)",
        "-m",
        "4:-1,0(148mm,0mm),1(0mm,-2.5cm),-2(1pt,2.25bp)",
        "-m3:-0(1dd,-1cc),-2(1.005pc,7sp)",
        "-m0,0",
        "-m1:-,(1,2xy)"}},
      {"flags and a letter of no option",
       [](CaseEncoder& e) { e.flag('q').flag('Q').flag('r').flag('R').flag('?').flag('z'); },
       {"-q", "-Q", "-r", "-R", "-?", "-z"}},
      {"literals, a dash, an empty argument",
       [](CaseEncoder& e) {
         // The last literal is 24 bytes, '-' and 23 letters, the longest that passes; the refusal
         // test adds one letter. A lone "-" can be written by literal as well as by dash.
         e.literal("-i1,,2").literal("-").literal("-l(@2").literal("-abcdefghijklmnopqrstuvw");
         e.dash().empty();
       },
       {"-i1,,2", "-", "-l(@2", "-abcdefghijklmnopqrstuvw", "-", ""}},
      {"standard output is the input",
       [](CaseEncoder& e) { e.stdoutIsInput().input(); },
       {"/d/in.dvi"},
       true},
      {"a gap before the postamble",
       [](CaseEncoder& e) { e.gapBeforePostamble(7, 13).input().output(); },
       {"/d/in.dvi", "/d/out.dvi"},
       false,
       7 * 40960 + 13 * 61},
      {"nothing", [](CaseEncoder&) {}, {}},
  };
  const std::vector<std::uint8_t> file = {247, 2, 1, 0, 223, 223, 223, 223};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaseEncoder e;
    row.build(e);
    // Held in a variable so that the bytes are still alive when c.file is compared below.
    const std::vector<std::uint8_t> data = e.finish(file);
    const FuzzCase c = decodeCommandLine(data, kPaths);
    EXPECT_THAT(c.args, ElementsAreArray(row.args));
    EXPECT_THAT(c.file, ElementsAreArray(file));
    EXPECT_EQ(c.stdoutIsInput, row.stdoutIsInput);
    // For the gap row this is 7 * 40960 + 13 * 61 = 287513.
    EXPECT_EQ(c.gap, row.gap);
    EXPECT_EQ(c.stdoutFailsAfter, std::nullopt);
  }
}

TEST(CaseFormat, AFailingStandardOutputTakesNoArgument) {
  // Both ends of the byte's range and a value between them.
  for (const int after : {0, 3, 255}) {
    SCOPED_TRACE(after);
    CaseEncoder e;
    // The setting stands between two arguments, so one produced by mistake would show up between
    // them.
    e.input().failingStdout(static_cast<std::uint8_t>(after)).flag('q');
    const FuzzCase c = decodeCommandLine(e.finish({}), kPaths);
    EXPECT_THAT(c.args, ElementsAreArray({"/d/in.dvi", "-q"}));
    // The byte counts steps of 64: 3 gives 192 and 255 gives 16320. After 0 the result must be 0,
    // which differs from nullopt, the value for an output that never fails.
    EXPECT_EQ(c.stdoutFailsAfter, std::size_t(after) * 64);
  }
}

// What the decoder would read differently, the encoder refuses to write.
TEST(CaseFormat, EncoderRefusesWhatTheDecoderWouldReadOtherwise) {
  struct Row {
    const char* what;
    std::function<void(CaseEncoder&)> build;
  };
  const Row tooLong[] = {
      // A count of 7 reads as 38 to 42, around the program's limit of 40.
      {"seven ranges", [](CaseEncoder& e) { e.ranges('i', "1,2,3,4,5,6,7"); }},
      // And as 30 to 33 layout entries.
      {"seven layout entries", [](CaseEncoder& e) { e.layout("0,1,2,3,4,5,6"); }},
      {"sixteen digits", [](CaseEncoder& e) { e.page('f', "(@1234567890123456)", 1); }},
      {"a header of 256 bytes",
       [](CaseEncoder& e) {
         // Ten literals would take 250 bytes; the eleventh brings the header to 275.
         for (int k = 0; k < 11; ++k) {
           e.literal("-abcdefghijklmnopqrstuvw");  // 25 header bytes each
         }
         e.input();
       }},
  };
  for (const Row& row : tooLong) {
    SCOPED_TRACE(row.what);
    // Encoder, build and finish are all inside, so the row passes whether the limit is noticed
    // while arguments are added or only when the header is completed.
    EXPECT_THROW(
        {
          CaseEncoder e;
          row.build(e);
          e.finish({});
        },
        std::length_error);
  }
  const Row invalid[] = {
      {"a literal without '-'", [](CaseEncoder& e) { e.literal("x"); }},
      {"a literal of 25 bytes", [](CaseEncoder& e) { e.literal("-abcdefghijklmnopqrstuvwx"); }},
      {"a unit not in the table", [](CaseEncoder& e) { e.layout("1:0(1km,0in)"); }},
  };
  for (const Row& row : invalid) {
    SCOPED_TRACE(row.what);
    CaseEncoder e;
    // Here finish is not called: the offending call itself must throw. The two exception types are
    // siblings, so neither table's rows could pass with the other's type.
    EXPECT_THROW(row.build(e), std::invalid_argument);
  }
}

TEST(CaseFormat, FileNamesStayInTheDirectory) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> confined;
  };
  // What happens to a name depends on its place. In the first row "/etc/passwd" is the input, so
  // each '/' becomes '_' and it lands in /d, while "../x" is the final output and becomes the
  // FIFO.
  const Row rows[] = {
      {"outside names move in, flattened",
       {"/etc/passwd", "../x"},
       {"/d/_etc_passwd", "/d/out.dvi"}},
      {"a way out through ..", {"/d/../x"}, {"/d/_d_.._x"}},
      {"an empty name stays the file .dvi",
       {"/d/in.dvi", "", "/d/x"},
       {"/d/in.dvi", "/d/.dvi", "/d/out.dvi"}},
      {"the FIFO is never the input", {"/d/out.dvi"}, {"/d/in.dvi"}},
      {"nor is /dev/full", {"/d/full.dvi"}, {"/d/in.dvi"}},
      {"a final output that would be written goes to the FIFO",
       {"/d/in.dvi", "/d/keep.dvi", "/d/fresh.dvi"},
       {"/d/in.dvi", "/d/keep.dvi", "/d/out.dvi"}},
      {"but not the names kept for other kinds of output",
       {"/d/in.dvi", "/d/named.dvi", "/d/link.dvi", "/d/full.dvi"},
       {"/d/in.dvi", "/d/named.dvi", "/d/link.dvi", "/d/full.dvi"}},
      {"names the program refuses stay as they are",
       {"-q", "/d/in.dvi", "/d/none/out.dvi", "/d/in"},
       {"-q", "/d/in.dvi", "/d/none/out.dvi", "/d/in"}},
      {"an option's value is no file name", {"-f", "/x", "-l"}, {"-f", "/x", "-l"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // confine changes the list in place and the rows are const, so it works on a copy.
    std::vector<std::string> args = row.args;
    confine(args, kPaths);
    EXPECT_THAT(args, ElementsAreArray(row.confined));
  }
}

}  // namespace
}  // namespace folvex::fuzz
