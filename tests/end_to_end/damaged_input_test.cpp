// The real program refuses each damaged input, and each command line it cannot use, with its one
// message and exit status 1, before it writes a byte of output: to a pipe, to a redirected
// standard output, to a named file or to one reached through a link. An output file that was
// there before keeps every byte, its inode, its permissions and its times.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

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
      {"an undefined command among the postamble's font definitions",
       [] { return simplePagesBuilder(2).finish({.afterFontDefs = {255}}); },
       "! only nop's and font def's allowed in postamble"},
      {"first page by a \\count0 no page has",
       [] { return simplePages(2); },
       "! Page specified not found",
       {"-f", "@9"}},
      {"a layout offset that magnification 1 takes beyond the DVI range",
       [] { return simplePagesBuilder(2).finish({.mag = 1}); },
       "! arithmetic overflow in parameter",
       {"-m", "2:0,1(10000pt,0pt)"}},
  };
}

// Command lines that stop before the output is opened, whatever the input.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> before;  // ahead of the input name
  bool inputMissing;
  std::vector<std::string> after;  // behind the output name, where there is one
  std::string errors;
};

const std::vector<CommandLineCase>& unusableCommandLines() {
  static const std::vector<CommandLineCase> cases = {
      {"a layout with no input", {"-m", "2:0,1(148mm,0mm)"}, true, {}, "! can't open input file\n"},
      {"a bad option after the names", {}, false, {"-F"}, "! Bad option, not one of filmnqrx?\n"},
      {"a modulo without its colon after the names",
       {},
       false,
       {"-m", "2x:0"},
       std::string(kUsageText) + "\n"},
      {"-? after the names", {}, false, {"-?"}, std::string(kUsageText) + "\n"},
  };
  return cases;
}

enum class Output {
  kPipe,
  kRedirected,  // emptied by the caller first, as `> out.dvi` does
  kOpenAsIs,    // opened by the caller without emptying, as `1<> out.dvi` does
  kNamed,
  kLinked,  // named through a symbolic link to the file
};

struct Mode {
  const char* name;
  bool quiet;
  Output output;
};

constexpr Mode kModes[] = {
    {"to a pipe", false, Output::kPipe},
    {"to a pipe, quiet", true, Output::kPipe},
    {"to redirected standard output", false, Output::kRedirected},
    {"to standard output opened as it is", false, Output::kOpenAsIs},
    {"to a named file", false, Output::kNamed},
    {"to a named file, quiet", true, Output::kNamed},
    {"through a link", false, Output::kLinked},
    {"through a link, quiet", true, Output::kLinked},
};

// What a file is to the rest of the system, beside its bytes.
struct FileState {
  ino_t inode = 0;
  mode_t mode = 0;
  timespec accessed{};
  timespec modified{};
  timespec changed{};
};

FileState stateOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mode, st.st_atim, st.st_mtim, st.st_ctim};
}

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void expectSameFile(const FileState& before, const FileState& after) {
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_TRUE(after.accessed == before.accessed) << "access time changed";
  EXPECT_TRUE(after.modified == before.modified) << "modification time changed";
  EXPECT_TRUE(after.changed == before.changed) << "status change time changed";
}

// Runs the program on args in mode, with an older output file `out.dvi` in dir (and a link
// `link.dvi` to it) and checks that the run ends as expected and leaves that file as it was, or,
// when the caller emptied it, empty. errors: the error stream of a run whose output is not named;
// late: whether the message comes only once the command line is through, after the banner and
// the names.
void expectRefusedAndOutputKept(const TempDir& dir, std::vector<std::string> args,
                                const std::string& input, const Mode& mode,
                                const std::vector<std::string>& after, const std::string& errors,
                                bool late) {
  const std::string older = "left from an earlier run, and longer than any refusal";
  const fs::path out = dir.path() / "out.dvi";
  writeFile(out, Bytes(older.begin(), older.end()));
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Times well in the past, so that any write or truncation would show.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, out.c_str(), past, 0), 0);
  std::error_code ignored;
  fs::remove(dir.path() / "link.dvi", ignored);
  fs::create_symlink("out.dvi", dir.path() / "link.dvi");
  const FileState before = stateOf(out);

  if (mode.quiet) {
    args.insert(args.begin(), "-q");
  }
  args.push_back(input);
  std::string expectedErrors = errors;
  std::string stdoutPath;
  std::string program = FOLVEX_BINARY;
  switch (mode.output) {
    case Output::kPipe:
      break;
    case Output::kRedirected:
      stdoutPath = out.string();
      break;
    case Output::kOpenAsIs:
      args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 1<>'" + out.string() + "'", program});
      program = "sh";
      break;
    case Output::kNamed:
    case Output::kLinked: {
      const std::string name =
          (dir.path() / (mode.output == Output::kNamed ? "out.dvi" : "link.dvi")).string();
      args.push_back(name);
      if (late && !mode.quiet) {
        expectedErrors = std::string(kBannerLine) + input + " -> " + name + "\n" + errors;
      }
      break;
    }
  }
  args.insert(args.end(), after.begin(), after.end());

  const ProcessResult r = runProgram(program, args, stdoutPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, expectedErrors);
  EXPECT_EQ(r.output, "");
  if (mode.output == Output::kRedirected) {
    EXPECT_TRUE(readFile(out).empty());  // the caller's doing, which the program leaves alone
    return;
  }
  expectSameFile(before, stateOf(out));
  EXPECT_EQ(readFile(out), Bytes(older.begin(), older.end()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.dvi"));
}

TEST(DamagedInputTest, TheProgramRefusesItWithOneMessageAndLeavesAnOlderOutputAsItWas) {
  for (const DamageCase& c : damagedInputs()) {
    const TempDir dir("folvex-damaged-");
    const std::string input = (dir.path() / "in.dvi").string();
    c.make().writeTo(input);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      expectRefusedAndOutputKept(
          dir, c.options, input, mode, {}, std::string(c.message) + "\n", true);
    }
  }
}

TEST(DamagedInputTest, AnUnusableCommandLineLeavesAnOlderOutputAsItWas) {
  for (const CommandLineCase& c : unusableCommandLines()) {
    const TempDir dir("folvex-damaged-");
    const std::string input = (dir.path() / (c.inputMissing ? "missing.dvi" : "in.dvi")).string();
    if (!c.inputMissing) {
      simplePages(2).writeTo(input);
    }
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      expectRefusedAndOutputKept(dir, c.before, input, mode, c.after, c.errors, false);
    }
  }
}

}  // namespace
}  // namespace folvex::test
