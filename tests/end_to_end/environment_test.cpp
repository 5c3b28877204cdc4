// The real program against a hostile environment: a full device, a pipe nobody reads, files it
// may not open. And each of the ways a run can end, seen from outside: the exit status, the
// error stream and the output file together.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dvi_builder.hpp"
#include "support/expected_text.hpp"
#include "support/run_binary.hpp"
#include "support/tex_tools.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a child process ended, and what it wrote on its error stream.
struct Ending {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // the signal that ended it otherwise
  bool timedOut = false;
  std::string errors;
};

enum class Reader {
  kGoneBefore,     // the pipe's read end is closed before the program starts
  kGoneAfterSome,  // the test reads the first bytes, then closes it
};

// Runs folvex with its standard output on a pipe whose reader goes away, which runProgram
// cannot arrange. The child waits for nothing: a run that does not end within the limit is
// killed and reported as timed out.
Ending runIntoBrokenPipe(const std::vector<std::string>& args, const fs::path& workDir,
                         Reader reader, bool ignoreSigpipe) {
  Ending ending;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return ending;
  }
  if (reader == Reader::kGoneBefore) {
    close(fds[0]);
  }
  const fs::path errPath = workDir / "stderr.txt";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(FOLVEX_BINARY));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A disposition of SIG_IGN survives exec; the test runner's must not decide the case.
    signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || chdir(workDir.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(err, 2);
    if (reader == Reader::kGoneAfterSome) {
      close(fds[0]);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (reader == Reader::kGoneAfterSome) {
    // Enough to know the program has started writing, far less than it has to write.
    std::vector<char> buf(4096);
    std::size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = read(fds[0], buf.data() + got, buf.size() - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, buf.size()) << "the program wrote less than expected before the pipe broke";
    close(fds[0]);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ending.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ending.exited = WIFEXITED(wstatus);
  ending.status = ending.exited ? WEXITSTATUS(wstatus) : -1;
  ending.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  ending.errors = slurp(errPath);
  return ending;
}

class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "folvex-env-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Open to every user: some cases run the program as nobody.
    fs::permissions(dir_, fs::perms::all);
    input_ = simplePages(3);
    input_.writeTo(dir_ / "in.dvi");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  ProcessResult run(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
    return runFolvex(args, stdoutPath, dir_.string());
  }

  void expectRefused(const std::vector<std::string>& args, bool asUser, const std::string& errors);

  fs::path dir_;
  DviFixture input_;
};

// Writes that fail are not looked at one by one: the failure shows in the final close, which
// gives 255 and no message, after the whole progress display.
TEST_F(Environment, FailedCloseGivesStatus255AndNoMessage) {
  // The extension rule would turn /dev/full into /dev/full.dvi: reach it through a link.
  fs::create_symlink("/dev/full", dir_ / "full.dvi");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdoutPath;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"named output",
       {"in.dvi", "full.dvi"},
       "",
       std::string(kBannerLine) + "in.dvi -> full.dvi\n[1] [2] [3] "},
      {"named output, quiet", {"-q", "in.dvi", "full.dvi"}, "", ""},
      {"standard output", {"in.dvi"}, "/dev/full", "[1] [2] [3] "},
      {"standard output, quiet", {"-q", "in.dvi"}, "/dev/full", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = run(c.args, c.stdoutPath);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, c.errors);
  }
}

// A reader that goes away, before the first byte or in the middle of the output: the program
// ends at once, by SIGPIPE as a filter should, or with 255 where SIGPIPE is ignored; it never
// waits for a reader that will not come back.
TEST_F(Environment, BrokenPipeEndsTheRun) {
  // Large enough to need many writes: about 1.6 MB of output.
  simplePages(20000).writeTo(dir_ / "big.dvi");
  struct Case {
    const char* what;
    Reader reader;
    bool ignoreSigpipe;
  };
  const Case cases[] = {
      {"no reader at all", Reader::kGoneBefore, false},
      {"reader leaves after 4 KB", Reader::kGoneAfterSome, false},
      {"no reader, SIGPIPE ignored", Reader::kGoneBefore, true},
      {"reader leaves after 4 KB, SIGPIPE ignored", Reader::kGoneAfterSome, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ending e = runIntoBrokenPipe({"-q", "big.dvi"}, dir_, c.reader, c.ignoreSigpipe);
    ASSERT_FALSE(e.timedOut) << "still running 20 s after its reader went away";
    if (c.ignoreSigpipe) {
      EXPECT_TRUE(e.exited);
      EXPECT_EQ(e.status, 255);
    } else {
      EXPECT_FALSE(e.exited);
      EXPECT_EQ(e.signal, SIGPIPE);
    }
    EXPECT_EQ(e.errors, "");
  }
}

// Runs the program as nobody when the test runs as root, for whom permission bits are no
// obstacle. Empty optional when that cannot be arranged.
std::optional<ProcessResult> runAsUser(const std::vector<std::string>& args,
                                       const fs::path& workDir) {
  if (geteuid() != 0) {
    return runFolvex(args, "", workDir.string());
  }
  // runProgram knows no user switch: run it from a child that has dropped root first.
  int out[2];
  if (pipe(out) != 0) {
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(3);
    }
    const ProcessResult r = runFolvex(args, "", workDir.string());
    const std::string report = std::to_string(r.status) + "\n" + r.errors;
    if (write(out[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
      _exit(4);
    }
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    report.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || report.find('\n') == std::string::npos) {
    return std::nullopt;
  }
  ProcessResult r;
  r.status = std::stoi(report.substr(0, report.find('\n')));
  r.errors = report.substr(report.find('\n') + 1);
  return r;
}

// A run refused with status 1 and exactly errors. Permission cases run as user nobody, since
// root reads and writes anything; when the build is out of that user's reach the test skips.
void Environment::expectRefused(const std::vector<std::string>& args, bool asUser,
                                const std::string& errors) {
  std::optional<ProcessResult> r = asUser ? runAsUser(args, dir_) : run(args);
  if (!r) {
    ADD_FAILURE() << "could not run the program as user " << kNobody;
    return;
  }
  if (asUser && r->status == 127) {
    GTEST_SKIP() << "the built program is out of reach of user " << kNobody
                 << " (a build under a private directory), so permissions cannot be tried";
  }
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->errors, errors);
}

TEST_F(Environment, InputThatCannotBeRead) {
  fs::create_directory(dir_ / "folder.dvi");
  fs::copy_file(dir_ / "in.dvi", dir_ / "locked.dvi");
  fs::permissions(dir_ / "locked.dvi", fs::perms::none);
  struct Case {
    const char* what;
    std::string input;
    bool asUser;
  };
  const Case cases[] = {
      {"missing", "missing.dvi", false},
      {"a directory", "folder.dvi", false},
      {"a directory, named without its extension", "folder", false},
      {"no read permission", "locked.dvi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With an output name, so that a banner written too early would show.
    const std::vector<std::string> args = {c.input, "out.dvi"};
    expectRefused(args, c.asUser, "! can't open input file\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.dvi"));
  }
}

TEST_F(Environment, OutputThatCannotBeWritten) {
  fs::create_directory(dir_ / "folder.dvi");
  fs::copy_file(dir_ / "in.dvi", dir_ / "readonly.dvi");
  fs::permissions(dir_ / "readonly.dvi",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string readonlyBefore = slurp(dir_ / "readonly.dvi");
  struct Case {
    const char* what;
    std::string output;
    bool asUser;
  };
  const Case cases[] = {
      {"its directory does not exist", "nowhere/out.dvi", false},
      {"a directory", "folder.dvi", false},
      {"no write permission", "readonly.dvi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> args = {"in.dvi", c.output};
    expectRefused(args, c.asUser, "! can't open output file\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(slurp(dir_ / "readonly.dvi"), readonlyBefore);
}

// The ways a run ends, each checked on status, error stream and output together; the failed
// close is FailedCloseGivesStatus255AndNoMessage above.

TEST_F(Environment, CompleteRunEndsWithStatus0AndAValidFile) {
  const ProcessResult r = run({"-m", "2:0,1(5.5in,0in)", "in.dvi", "out.dvi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, std::string(kBannerLine) + "in.dvi -> out.dvi\n[1] [2] [3] ");
  EXPECT_EQ(r.output, "");
  if (findOnPath("dvitype").empty()) {
    if (inCi()) {
      FAIL() << "dvitype is not on PATH";
    }
    GTEST_SKIP() << "dvitype is not on PATH: the output is not read back";
  }
  const DviListing listing = listDvi(dir_ / "out.dvi");
  EXPECT_TRUE(listing.problems.empty()) << describeProblems(listing);
  EXPECT_TRUE(listing.postambleRead);
  EXPECT_EQ(listing.postamblePages, 2);
  ASSERT_EQ(listing.pages.size(), 2u);
  EXPECT_EQ(listing.pages[0].counts, "1");
  EXPECT_EQ(listing.pages[1].counts, "2");
}

TEST_F(Environment, UnusableCommandLineEndsWithStatus1AndTheUsageText) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"-?", "in.dvi", "out.dvi"},
      {"-m", "2:0,1(1in", "in.dvi", "out.dvi"},
      {"-q", "-q", "-q", "-q", "-q", "-q", "-q", "in.dvi"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(args.empty()
                     ? "no arguments"
                     : args.front() + " ... (" + std::to_string(args.size()) + " arguments)");
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, std::string(kUsageText) + "\n");
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fs::exists(dir_ / "out.dvi"));
  }
}

TEST_F(Environment, FatalConditionEndsWithStatus1AndTheMessageLast) {
  // Page 3 of 4 carries a byte that no page may hold; pages 1 and 2 are copied first.
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", kCmr10Checksum);
  b.bop({1}).emitFontDef(0).fnt(0).setChars("one").eop();
  b.bop({2}).fnt(0).setChars("two").eop();
  b.bop({3}).fnt(0).setChars("th").byte(255).setChars("ree").eop();
  b.bop({4}).fnt(0).setChars("four").eop();
  const DviFixture in = b.finish();
  in.writeTo(dir_ / "bad.dvi");
  const std::string at = std::to_string(in.bopAt(3) + 45 + 1 + 2 + 1);
  const std::string tail = "[1] [2] [3Bad dvi command was 255 at " + at +
                           "\n! lost sync dvi in file lost dvi sync file in\n";

  const ProcessResult named = run({"bad.dvi", "out.dvi"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.errors, std::string(kBannerLine) + "bad.dvi -> out.dvi\n" + tail);
  // What was written before the stop stays: the preamble and pages 1 and 2 are there whole.
  const Bytes out = readFile(dir_ / "out.dvi");
  const std::vector<std::uint8_t> pageTwo = {0x8B, 0, 0, 0, 2};  // bop, c0 = 2
  EXPECT_NE(std::search(out.begin(), out.end(), pageTwo.begin(), pageTwo.end()), out.end());
  EXPECT_GE(out.size(), 2 * 45u);

  const ProcessResult standard = run({"bad.dvi"});
  EXPECT_EQ(standard.status, 1);
  EXPECT_EQ(standard.errors, tail);

  const ProcessResult quiet = run({"-q", "bad.dvi"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(
      quiet.errors,
      "Bad dvi command was 255 at " + at + "\n! lost sync dvi in file lost dvi sync file in\n");
}

}  // namespace
}  // namespace folvex::test
