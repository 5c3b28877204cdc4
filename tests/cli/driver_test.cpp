// The frame of a run, in-process through runMain: which file names are used, what is written on
// the error stream and when, and that no output ever destroys the input or a file that a later
// name replaced.

#include "cli/driver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/run_files.hpp"
#include "cli/usage.hpp"
#include "os/files.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/fast_paths.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::bytesOf;
using test::kBannerLine;
using test::kUsageText;
using test::Sink;
using test::TempDir;
using test::writeFile;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kSameFile = "! output file is the same as the input file\n";

struct Outcome {
  int status = -1;
  std::string out;  // what reached the standard output stream
  std::string err;
};

// A whole run in-process. standardOutput, when given, is used and left open.
Outcome run(const std::vector<std::string>& args, std::FILE* standardOutput = nullptr) {
  std::vector<const char*> argv = {"folvex"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  const Sink out;
  const Sink err;
  Outcome o;
  o.status = runMain(static_cast<int>(argv.size()),
                     argv.data(),
                     standardOutput != nullptr ? standardOutput : out.file(),
                     err.file(),
                     Teardown::kFull,
                     test::testFastPaths());
  o.err = err.text();
  if (standardOutput == nullptr) {
    o.out = out.text();
  }
  return o;
}

// Enough of a look at an output to tell a DVI file with `pages` pages from anything else.
void expectDvi(const Bytes& dvi, int pages) {
  ASSERT_GE(dvi.size(), 28u + 29u + 5u + 4u);
  EXPECT_EQ(dvi[0], op::pre);
  EXPECT_EQ(dvi[1], kDviId);
  EXPECT_EQ(dvi.size() % 4, 0u);
  EXPECT_EQ(dvi.back(), kTrailerFill);
  std::size_t post = dvi.size() - 1;
  while (dvi[post] == kTrailerFill) {
    --post;
  }
  ASSERT_GE(post, 4u);
  const std::uint32_t q = test::readUnsigned(dvi, post - 4, 4);
  ASSERT_LT(q + 29u, dvi.size());
  EXPECT_EQ(dvi[q], op::post);
  EXPECT_EQ(test::readUnsigned(dvi, q + 27, 2), static_cast<std::uint32_t>(pages));
}

TEST(CompleteFileName, AddsDviUnlessTheLastComponentHasAnExtension) {
  struct Case {
    std::string argument;
    std::string used;
  };
  const std::string longName(5000, 'n');
  const Case cases[] = {
      {"paper", "paper.dvi"},
      {"paper.dvi", "paper.dvi"},
      {"paper.", "paper."},
      {"dir.old/paper", "dir.old/paper.dvi"},
      {"c:paper", "c:paper.dvi"},
      {".paper", ".paper.dvi"},
      {"./paper", "./paper.dvi"},
      // A separator only where the system says so.
      {"a.b\\paper", os::kBackslashSeparates ? "a.b\\paper.dvi" : "a.b\\paper"},
      {"C:\\tex.d\\paper", os::kBackslashSeparates ? "C:\\tex.d\\paper.dvi" : "C:\\tex.d\\paper"},
      {"C:paper", "C:paper.dvi"},
      {"d/e.x\\paper", os::kBackslashSeparates ? "d/e.x\\paper.dvi" : "d/e.x\\paper"},
      // The mark is an offset into the whole name: only its very first '.' marks nothing.
      {"dir/.hidden", "dir/.hidden"},
      {"x.y:z", "x.y:z.dvi"},
      {"a.b:c.d", "a.b:c.d"},
      {"..", ".."},
      {"paper.tex/", "paper.tex/.dvi"},
      {"a.b.c", "a.b.c"},
      {longName, longName + ".dvi"},
      {longName + ".tex", longName + ".tex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument.substr(0, 40));
    EXPECT_EQ(completeFileName(c.argument), c.used);
  }
}

// The first name is completed and opened at once; a later one is completed and recorded, and
// only the final output is opened, when the command line is complete. An older file there is
// emptied only as the first output byte reaches it.
TEST(RunFiles, RecordsFileNamesAndOpensBothEnds) {
  const test::TempFile input(test::simplePages(1).bytes());
  const test::TempFile output(test::Bytes{1, 2, 3});
  std::string inputName = input.path().string();
  inputName.resize(inputName.size() - 4);  // the name without ".dvi" completes to the same file
  const std::string outputName = output.path().string();
  const Sink err;
  RunFiles files(stdout, err.file());
  RunSettings settings = initSettings();
  settings.quiet = true;
  files.acceptFileName(settings, inputName);
  EXPECT_EQ(settings.inputName, input.path().string());
  EXPECT_EQ(files.input().byteAt(0), op::pre);
  files.acceptFileName(settings, outputName);
  ASSERT_TRUE(settings.outputName.has_value());
  EXPECT_EQ(*settings.outputName, outputName);
  EXPECT_EQ(output.read().size(), 3u);
  files.finishCommandLine(settings);
  EXPECT_EQ(output.read(), (Bytes{1, 2, 3}));
  files.output().writeByte(op::pre);
  EXPECT_EQ(files.output().bytesWritten(), 1);
  EXPECT_EQ(output.read(), (Bytes{1, 2, 3}));
  EXPECT_EQ(files.output().close(), 0);
  EXPECT_EQ(output.read(), Bytes{op::pre});
  EXPECT_EQ(err.text(), "");
}

TEST(Report, WritesPlainTextAndThrowsOnAMessage) {
  const Sink err;
  report(err.file(), "a note");
  report(err.file(), "100% of %s %n");  // the text is never a format
  report(err.file(), "");
  EXPECT_THAT([&] { report(err.file(), "! a fatal one"); },
              ThrowsMessage<FatalError>(StrEq("! a fatal one")));
  EXPECT_EQ(err.text(), "a note\n100% of %s %n\n\n");
}

TEST(Usage, ThrowsTheBannerAndTheEightLines) {
  EXPECT_THAT([] { usage(); }, ThrowsMessage<FatalError>(StrEq(kUsageText)));
  EXPECT_EQ(std::string(kBanner), kBannerLine);
}

TEST(RunMain, MessagesThatEndARun) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  const std::string out = dir / "out.dvi";
  writeFile(in, test::simplePages(2).bytes());
  fs::create_directory(dir / "sub.dvi");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, std::string(kUsageText) + "\n"},
      {{"-?"}, std::string(kUsageText) + "\n"},
      {{in, "-?"}, std::string(kUsageText) + "\n"},
      // No file name: the banner comes first, even in quiet mode.
      {{"-q"}, std::string(kBannerLine) + "! no input file specified\n"},
      {{"-f", "3", "-r"}, std::string(kBannerLine) + "! no input file specified\n"},
      {{dir / "missing.dvi"}, "! can't open input file\n"},
      {{dir / "missing"}, "! can't open input file\n"},
      {{dir / "in.dvi.dvi"}, "! can't open input file\n"},
      {{dir / "sub.dvi"}, "! can't open input file\n"},
      {{dir / "sub"}, "! can't open input file\n"},
      // The file is opened when its name is met: a later bad option is never read.
      {{"-q", dir / "missing", "-F"}, "! can't open input file\n"},
      {{in, dir / "nodir/out.dvi", "-F"}, "! can't open output file\n"},
      {{in, dir / "nodir/out.dvi", out}, "! can't open output file\n"},
      {{in, dir / "sub.dvi"}, "! can't open output file\n"},
      {{"-F", in}, "! Bad option, not one of filmnqrx?\n"},
      {{in, out, "-F"}, "! Bad option, not one of filmnqrx?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "nodir"));
}

// An output name that ends in a separator is a directory, whether or not it exists, and is
// refused before it is completed: completed, it would be a hidden file ".dvi" inside. The run
// ends there, so a later name does not save it. A backslash separates only on Windows; elsewhere
// it is a character of the name, which then gets its ".dvi".
TEST(RunMain, AnOutputNameThatEndsInASeparatorIsADirectory) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  writeFile(in, test::simplePages(2).bytes());
  const std::string sub = dir / "sub";
  fs::create_directory(sub);
  const Bytes older = {'o', 'l', 'd'};
  writeFile(sub + "/.dvi", older);
  struct Case {
    std::string output;
    bool separator;
  };
  const Case cases[] = {
      {sub + "/", true},
      {dir / "nodir/", true},
      {sub + "\\", os::kBackslashSeparates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{in, c.output}, {"-q", in, c.output, dir / "later.dvi"}}) {
      const Outcome o = run(args);
      if (c.separator) {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "! can't open output file\n");
        EXPECT_FALSE(fs::exists(dir / "later.dvi"));
      } else {
        const std::string written = completeFileName(args.back());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(fs::exists(written)) << written;
        fs::remove(written);
      }
      EXPECT_EQ(o.out, "");
    }
  }
  EXPECT_EQ(test::readFile(sub + "/.dvi"), older);
  EXPECT_FALSE(fs::exists(dir / "nodir"));
}

// Written through a standard output in text mode, where text and binary streams differ (Windows),
// the texts keep their bytes: lines end in LF as on every other system, as the DVI output does.
TEST(RunMain, HelpAndVersionReachATextModeStandardOutputUnchanged) {
  const TempDir dir("folvex-driver-");
  const std::string name = dir / "text-mode.txt";
  for (const auto& [asked, text] :
       {std::pair<std::string, std::string>{"--help", std::string(kUsageText) + "\n"},
        {"--version", test::kVersionText}}) {
    SCOPED_TRACE(asked);
    std::FILE* textMode = test::openFile(name, "w");
    const Outcome o = run({asked}, textMode);
    std::fclose(textMode);
    EXPECT_EQ(o.status, 0);
    const Bytes written = test::readFile(name);
    EXPECT_EQ(std::string(written.begin(), written.end()), text);
  }
}

// A request for the usage text or the version is answered on the standard output, before any
// file is opened: an output named beside it is neither made nor emptied, whatever else the
// command line holds.
TEST(RunMain, HelpAndVersionAnswerOnStandardOutputBeforeAnythingIsOpened) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  writeFile(in, test::simplePages(2).bytes());
  const Bytes older = {'o', 'l', 'd'};
  writeFile(dir / "older.dvi", older);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, std::string(kUsageText) + "\n"},
      {{"--version"}, test::kVersionText},
      {{in, dir / "new.dvi", "--help"}, std::string(kUsageText) + "\n"},
      {{"-q", in, dir / "older.dvi", "-F", "--version"}, test::kVersionText},
      {{dir / "missing.dvi", dir / "new.dvi", "--version"}, test::kVersionText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " after " + std::to_string(c.args.size() - 1) + " arguments");
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(dir / "new.dvi"));
    EXPECT_EQ(test::readFile(dir / "older.dvi"), older);
  }
  // A standard output that takes nothing: the text did not get through.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  for (const char* request : {"--help", "--version"}) {
    SCOPED_TRACE(request);
    const Outcome o = run({request}, full);
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "");
  }
  std::fclose(full);
}

TEST(RunMain, WritesTheOutputAndTheLineThatNamesIt) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  writeFile(in, test::simplePages(3).bytes());

  // One name: the DVI goes to the standard output, without banner or names.
  const Outcome piped = run({in});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "[1] [2] [3] ");
  expectDvi(bytesOf(piped.out), 3);

  const Outcome named = run({in, dir / "out"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err,
            std::string(kBannerLine) + in + " -> " + (dir / "out.dvi") + "\n" + "[1] [2] [3] ");
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(test::readFile(dir / "out.dvi"), bytesOf(piped.out));

  const Outcome quiet = run({"-q", dir / "in", dir / "quiet.dvi"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(test::readFile(dir / "quiet.dvi"), bytesOf(piped.out));

  const Outcome quietPiped = run({in, "-Q"});
  EXPECT_EQ(quietPiped.status, 0);
  EXPECT_EQ(quietPiped.err, "");
  EXPECT_EQ(quietPiped.out, piped.out);
}

TEST(RunMain, ALaterNameReplacesTheOutputWithoutTouchingTheEarlierFile) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  const Bytes input = test::simplePages(2).bytes();
  writeFile(in, input);
  const Bytes kept = {'k', 'e', 'e', 'p'};
  writeFile(dir / "second.dvi", kept);

  const Outcome o = run({in, dir / "second.dvi", dir / "third.dvi"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, std::string(kBannerLine) + in + " -> " + (dir / "third.dvi") + "\n[1] [2] ");
  EXPECT_EQ(test::readFile(dir / "second.dvi"), kept);
  expectDvi(test::readFile(dir / "third.dvi"), 2);

  // A replaced name that did not exist is not created; with four names only the last counts.
  const Outcome four = run({"-q", in, dir / "absent", dir / "absent2.dvi", dir / "fourth.dvi"});
  EXPECT_EQ(four.status, 0);
  EXPECT_FALSE(fs::exists(dir / "absent.dvi"));
  EXPECT_FALSE(fs::exists(dir / "absent2.dvi"));
  expectDvi(test::readFile(dir / "fourth.dvi"), 2);

  // Naming the input as an output that is then replaced does not harm it.
  const Outcome again = run({"-q", in, in, dir / "fifth.dvi"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(test::readFile(in), input);
  expectDvi(test::readFile(dir / "fifth.dvi"), 2);
}

TEST(RunMain, RefusesAnOutputThatIsTheInput) {
  const TempDir dir("folvex-driver-");
  const std::string in = dir / "in.dvi";
  const Bytes input = test::simplePages(2).bytes();
  writeFile(in, input);
  fs::create_hard_link(in, dir / "hard.dvi");
  // Wine makes no symbolic links; Windows itself only with a privilege.
#ifdef _WIN32
  const bool symlinks = false;
#else
  const bool symlinks = true;
#endif
  if (symlinks) {
    fs::create_symlink(in, dir / "soft.dvi");
  }
  fs::create_directory(dir / "d");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* standardOutputMode = nullptr;  // the input itself as standard output
    bool throughSymlink = false;
  };
  const Case cases[] = {
      {"the same name", {in, in}},
      {"the name completed to it", {"-q", in, dir / "in"}},
      {"another path to it", {in, dir / "d/../in.dvi"}},
      {"a hard link", {in, dir / "hard.dvi"}},
      {"a symbolic link", {in, dir / "soft"}, nullptr, true},
      {"the input through a link", {dir / "soft.dvi", in}, nullptr, true},
      {"standard output opened for update", {in}, "r+b"},
      {"standard output opened to append", {"-q", in}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.throughSymlink && !symlinks) {
      continue;
    }
    std::FILE* standardOutput = nullptr;
    if (c.standardOutputMode != nullptr) {
      standardOutput = std::fopen(in.c_str(), c.standardOutputMode);
      ASSERT_NE(standardOutput, nullptr);
    }
    const Outcome o = run(c.args, standardOutput);
    if (standardOutput != nullptr) {
      std::fclose(standardOutput);
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kSameFile);
    EXPECT_EQ(test::readFile(in), input);
  }
}

// Names are kept whole, however long: here two paths of about 3800 characters each.
TEST(RunMain, LongFileNames) {
  const TempDir dir("folvex-driver-");
  fs::path deep = dir.path();
  for (int k = 0; k < 18; ++k) {
    deep /= std::string(200, static_cast<char>('a' + k));
  }
  fs::create_directories(deep);
  const std::string in = (deep / std::string(100, 'i')).string();
  const std::string out = (deep / std::string(100, 'o')).string();
  ASSERT_GT(in.size(), 3700u);
  writeFile(in + ".dvi", test::simplePages(2).bytes());
  const Outcome o = run({in, out});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, std::string(kBannerLine) + in + ".dvi -> " + out + ".dvi\n[1] [2] ");
  expectDvi(test::readFile(out + ".dvi"), 2);
}

// How many mappings of the file at path this process holds.
int mappingsOf(const std::string& path) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    return -1;
  }
  const std::string name = fs::canonical(path).string();
  int n = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    n += text.size() >= name.size() &&
         text.compare(text.size() - name.size(), name.size(), name) == 0;
  }
  std::fclose(maps);
  return n;
}

TEST(RunMain, ARunInProcessGivesItsMappingBackAndOneThatEndsTheProcessLeavesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "counts the mappings in /proc/self/maps";
#endif
  // Runs in-process, in tests and under the fuzzer, must not pile up mappings; the program's own
  // run leaves its input's mapping to the exit.
  const TempDir dir("folvex-teardown");
  const std::string in = dir / "in.dvi";
  writeFile(in, test::simplePages(2).bytes());
  const std::string out = dir / "out.dvi";
  ASSERT_EQ(mappingsOf(in), 0);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(run({"-q", in, out}).status, 0);
  }
  EXPECT_EQ(mappingsOf(in), 0);

  const std::vector<const char*> argv = {"folvex", "-q", in.c_str(), out.c_str()};
  const Sink stdOut;
  const Sink err;
  ASSERT_EQ(runMain(static_cast<int>(argv.size()),
                    argv.data(),
                    stdOut.file(),
                    err.file(),
                    Teardown::kLeaveToExit),
            0);
  EXPECT_EQ(mappingsOf(in), 1);
  expectDvi(test::readFile(out), 2);
}

}  // namespace
}  // namespace folvex
