// The real program refuses each damaged input with its one message and exit status 1, before it
// writes a byte of output: to a pipe, to a redirected standard output or to a named file.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"

namespace folvex::test {
namespace {

struct DamageCase {
  const char* name;
  std::function<DviFixture()> make;
  const char* message;
  std::vector<std::string> options = {};
};

std::int64_t size(const DviFixture& f) {
  return static_cast<std::int64_t>(f.size());
}

std::vector<DamageCase> damagedInputs() {
  return {
      {"9 bytes", [] { return simplePages(2).truncate(9); }, "! dvi file too short"},
      {"id byte 4",
       [] { return simplePagesBuilder(2).finish({.id = 4}); },
       "! rather short dvi file, ain't it?"},
      {"back-pointer past the end",
       [] {
         DviFixture f = simplePages(3);
         return f.poke4(f.bopAt(3) + 41, size(f) + 1);
       },
       "! dvi file malformed; impossible pointer"},
      {"den not TeX's",
       [] { return simplePagesBuilder(2).finish({.den = 473628673}); },
       "! change this program to support non-TeX num/den values"},
      {"mag 0",
       [] { return simplePagesBuilder(2).finish({.mag = 0}); },
       "! impossible magnification value"},
      {"t = 0",
       [] { return simplePagesBuilder(2).finish({.t = 0}); },
       "! impossible page count value"},
      {"t one more than the chain",
       [] { return simplePagesBuilder(2).finish({.t = 3}); },
       "! missed a bop somehow"},
      {"post_post pointer at the end of the file",
       [] {
         DviFixture f = simplePages(2);
         return f.poke4(f.postPostAt() + 1, size(f));
       },
       "! unexpected eof on DVI file"},
      {"last page pointer at the end of the file",
       [] {
         DviFixture f = simplePages(2);
         return f.poke4(f.postAt() + 1, size(f));
       },
       "! unexpected eof on DVI file"},
      {"fnt_def2 in the postamble",
       [] {
         return simplePagesBuilder(2).finish(
             {.beforeFontDefs = fontDefBytes(2, 300, "f", 0, 1, 1)});
       },
       "! only nop's and font def's allowed in postamble"},
      {"first page by a \\count0 no page has",
       [] { return simplePages(2); },
       "! Page specified not found",
       {"-f", "@9"}},
  };
}

enum class Output { kPipe, kRedirected, kNamed };

struct Mode {
  const char* name;
  bool quiet;
  Output output;
};

TEST(DamagedInputTest, TheProgramRefusesItWithOneMessageAndNoOutput) {
  const Mode modes[] = {
      {"to a pipe", false, Output::kPipe},
      {"to a pipe, quiet", true, Output::kPipe},
      {"to redirected standard output", false, Output::kRedirected},
      {"to a named file", false, Output::kNamed},
      {"to a named file, quiet", true, Output::kNamed},
  };
  const std::string junk = "left from an earlier run";
  for (const DamageCase& c : damagedInputs()) {
    const TempFile input = c.make().tempFile();
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      std::vector<std::string> args = c.options;
      if (mode.quiet) {
        args.push_back("-q");
      }
      args.push_back(input.path().string());
      TempFile output(Bytes(junk.begin(), junk.end()));
      std::string expectedErrors = std::string(c.message) + "\n";
      std::string stdoutPath;
      if (mode.output == Output::kNamed) {
        args.push_back(output.path().string());
        if (!mode.quiet) {
          expectedErrors = std::string(kBannerLine) + input.path().string() + " -> " +
                           output.path().string() + "\n" + expectedErrors;
        }
      } else if (mode.output == Output::kRedirected) {
        stdoutPath = output.path().string();
      }

      const ProcessResult r = runFolvex(args, stdoutPath);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, expectedErrors);
      EXPECT_EQ(r.output, "");
      if (mode.output == Output::kPipe) {
        EXPECT_EQ(output.read(), Bytes(junk.begin(), junk.end()));  // never touched
      } else {
        EXPECT_TRUE(output.read().empty());
      }
    }
  }
}

}  // namespace
}  // namespace folvex::test
