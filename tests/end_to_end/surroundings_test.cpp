// The real program in surroundings that misbehave while it runs or before it starts: an output
// name retargeted between the checks and the open, standard descriptors closed by the caller,
// an output name that is a link to a file yet to be made, and memory limits so tight that the
// first allocation fails. None of them may destroy the input, pass off a corrupt output as a
// success, or end the process by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "support/dvi_builder.hpp"
#include "support/run_binary.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSameFile = "! output file is the same as the input file\n";

// folvex with args, started by a shell whose redirections (such as "0<&- 2>&-") apply to it.
ProcessResult runRedirected(const std::string& redirections, const std::vector<std::string>& args,
                            const std::string& workDir) {
  std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" " + redirections, FOLVEX_BINARY};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProgram("sh", shellArgs, "", workDir);
}

// What `folvex -q in out` writes when nothing misbehaves.
Bytes referenceOutput(const TempDir& dir, const std::string& input) {
  const ProcessResult r = runFolvex({"-q", input, dir / "reference.dvi"});
  EXPECT_EQ(r.status, 0);
  return readFile(dir / "reference.dvi");
}

// `folvex -q in.dvi out.fifo` in dir, whose output FIFO holds the run in its writes until the test
// reads: the test changes the input while the run is under way.
class FifoRun {
 public:
  explicit FifoRun(const TempDir& dir) : fifo_(dir / "out.fifo") {
    fs::remove(fifo_);
    // Opened before the program, so that its open of the output does not wait for this one.
    if (mkfifo(fifo_.c_str(), 0600) == 0) {
      out_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    }
    if (out_ >= 0) {
      program_ = std::thread([this, where = dir.str()] {
        result_ = runFolvex({"-q", "in.dvi", "out.fifo"}, "", where);
      });
    }
  }
  ~FifoRun() { finish(); }
  FifoRun(const FifoRun&) = delete;
  FifoRun& operator=(const FifoRun&) = delete;

  // Whether the run writes its first bytes within a minute; then reads block.
  bool started() {
    pollfd ready{out_, POLLIN, 0};
    const bool held = out_ >= 0 && poll(&ready, 1, 60000) == 1;
    if (out_ >= 0) {
      fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) & ~O_NONBLOCK);
    }
    return held;
  }
  // Reads the output until it holds size bytes or ends.
  void readUpTo(std::size_t size) {
    while (out_ >= 0 && output_.size() < size) {
      const ssize_t n = read(out_, buffer_.data(), std::min(buffer_.size(), size - output_.size()));
      if (n < 0) {
        ADD_FAILURE() << "read: " << std::strerror(errno);
      }
      if (n <= 0) {
        break;
      }
      output_.insert(output_.end(), buffer_.begin(), buffer_.begin() + n);
    }
  }
  // Reads the rest, and waits for the run's end.
  const ProcessResult& finish() {
    readUpTo(std::numeric_limits<std::size_t>::max());
    if (program_.joinable()) {
      program_.join();
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
    return result_;
  }
  const Bytes& output() const { return output_; }

 private:
  std::string fifo_;
  int out_ = -1;
  std::thread program_;
  ProcessResult result_;
  Bytes output_;
  std::array<std::uint8_t, 65536> buffer_{};
};

// Flips link between the input and another file as fast as it can while the program runs with
// link as its output name. Whichever file the open lands on, the input must come out unchanged:
// either the other file gets the output, or the run is refused as writing over its input.
TEST(Surroundings, AnOutputLinkRetargetedDuringTheRunNeverEmptiesTheInput) {
  const TempDir dir("folvex-race");
  const Bytes input = simplePages(40).bytes();
  writeFile(dir / "in.dvi", input);
  writeFile(dir / "other.dvi", Bytes{1, 2, 3});
  fs::create_symlink("other.dvi", dir / "link.dvi");

  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    const std::string link = dir / "link.dvi";
    const std::string next = dir / "next.dvi";
    for (bool toInput = true; !stop; toInput = !toInput) {
      unlink(next.c_str());
      if (symlink(toInput ? "in.dvi" : "other.dvi", next.c_str()) == 0) {
        rename(next.c_str(), link.c_str());  // atomic: the name always exists
      }
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  int refused = 0;
  for (; runs < 400 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const ProcessResult r = runFolvex({"-q", "in.dvi", "link.dvi"}, "", dir.str());
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, kSameFile);
      ++refused;
    }
    if (readFile(dir / "in.dvi") != input) {
      ADD_FAILURE() << "the input was changed by run " << runs + 1;
      break;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_GT(runs, 0);
  // Both kinds of run must have happened, or the flipping never met the program's open.
  EXPECT_GT(refused, 0) << runs << " runs";
  EXPECT_LT(refused, runs);
}

TEST(Surroundings, ClosedStandardDescriptorsAreNeverTakenForTheOutput) {
  const TempDir dir("folvex-closed");
  const Bytes input = simplePages(3).bytes();
  writeFile(dir / "in.dvi", input);
  const Bytes reference = referenceOutput(dir, dir / "in.dvi");
  struct Case {
    const char* redirections;
    std::vector<std::string> args;
    int status;
    bool named;  // the output goes to out.dvi, which must then be the reference output
  };
  const Case cases[] = {
      // Not quiet: the banner, the names and the progress would have gone into the output.
      {"0<&- 2>&-", {"in.dvi", "out.dvi"}, 0, true},
      {"0<&- 1>&- 2>&-", {"in.dvi", "out.dvi"}, 0, true},
      {"1>&-", {"in.dvi", "out.dvi"}, 0, true},
      {"2>&-", {"-q", "in.dvi", "out.dvi"}, 0, true},
      // The output was meant for a standard output that is not there: never a success.
      {"1>&-", {"-q", "in.dvi"}, 255, false},
      {"0<&- 1>&-", {"in.dvi"}, 255, false},
      {"1>&- 2>&-", {"in.dvi"}, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirections) + " " + c.args.back());
    fs::remove(dir / "out.dvi");
    const ProcessResult r = runRedirected(c.redirections, c.args, dir.str());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(readFile(dir / "in.dvi") == input);
    if (c.named) {
      EXPECT_TRUE(readFile(dir / "out.dvi") == reference);
    }
  }
}

// An input changed while its pages are copied, at a point the test chooses: the output is a FIFO
// that the test reads only after the change. The program writes its output 2 MiB at a time, so
// once the FIFO shows its first bytes it is held in a write with half the input's pages still to
// copy, its input noted long before. A change then ends the run with its message, whatever it
// changed, and the output holds what it had written up to post and its pointer; a cut through
// the pages still to copy ends it where they end.
TEST(Surroundings, AnInputChangedWhileItsPagesAreCopiedEndsTheRun) {
  const TempDir dir("folvex-changed");
  DviBuilder b;
  b.preamble();
  for (int k = 1; k <= 40; ++k) {
    b.bop({k}).special(std::string(100000, static_cast<char>('a' + k % 26)), 4).eop();
  }
  const DviFixture f = b.finish();
  const Bytes input = f.bytes();
  writeFile(dir / "in.dvi", input);
  const Bytes reference = referenceOutput(dir, dir / "in.dvi");
  // The letter that one change writes is copied with its page, which comes after the change.
  const std::size_t letter = f.bopAt(39) + 60;
  Bytes lettered = input;
  lettered[letter] = '!';
  writeFile(dir / "in.dvi", lettered);
  const Bytes letteredReference = referenceOutput(dir, dir / "in.dvi");
  // What a run writes up to post and its pointer, found through the pointer in the trailer.
  const auto upToPost = [](const Bytes& dvi) {
    std::size_t id = dvi.size() - 1;
    while (dvi[id] == kTrailerFill) {
      --id;
    }
    const auto post = static_cast<std::ptrdiff_t>(readUnsigned(dvi, id - 4, 4));
    return Bytes(dvi.begin(), dvi.begin() + post + 5);
  };
  const std::string path = dir / "in.dvi";
  const auto overwrite = [&](std::size_t at, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* message;            // null: the run ends as the unchanged one does
    const Bytes* copied = nullptr;  // what the run copies: the reference, unless this
    bool losesMappedPages = false;  // the pages it cuts off a mapping fault when read
  };
  const char* const kChanged = "! input file changed during the run\n";
  const Case cases[] = {
      {"nothing", [] {}, nullptr},
      {"the same bytes written again over a page",
       [&] {
         const std::span<const std::uint8_t> page(input.data() + f.bopAt(30),
                                                  input.data() + f.bopAt(31));
         overwrite(f.bopAt(30), Bytes(page.begin(), page.end()));
       },
       kChanged},
      {"a letter of a page still to copy",
       [&] { overwrite(letter, Bytes{'!'}); },
       kChanged,
       &letteredReference},
      {"cut by its last byte", [&] { fs::resize_file(path, input.size() - 1); }, kChanged},
      {"grown by four 223s, as a DVI file may be",
       [&] { overwrite(input.size(), Bytes(4, kTrailerFill)); },
       kChanged},
      {"replaced by a copy of itself",
       [&] {
         waitPastTheLastStatusChange(path);
         writeFile(dir / "copy.dvi", input);
         fs::rename(dir / "copy.dvi", path);
       },
       kChanged},
      {"cut through the pages still to copy",
       [&] { fs::resize_file(path, f.bopAt(35)); },
       "! unexpected eof on DVI file\n",
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if FOLVEX_EMULATED && defined(__s390x__)
    if (c.losesMappedPages) {
      continue;  // qemu-s390x hands the SIGBUS handler a wrong fault address
    }
#endif
    writeFile(path, input);
    ageFile(path);
    FifoRun run(dir);
    const bool held = run.started();
    EXPECT_TRUE(held) << "no output within a minute";
    if (held) {
      c.change();
    }
    const ProcessResult& r = run.finish();
    const Bytes& output = run.output();
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.errors, "");
      EXPECT_TRUE(output == reference);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, c.message);
      EXPECT_GT(output.size(), DviWriter::kBufferSize);
      const Bytes written = upToPost(c.copied != nullptr ? *c.copied : reference);
      if (std::string(c.message) == kChanged) {
        EXPECT_TRUE(output == written) << output.size() << " bytes, not " << written.size();
      } else {
        EXPECT_LT(output.size(), written.size());
        EXPECT_TRUE(std::equal(output.begin(), output.end(), written.begin()));
      }
    }
  }
}

// The runs of a mapped input are written from where they lie, with the write that takes them:
// the change check must come after the last of those writes. An output under 2 MiB is one write,
// made at the end; held in it by a FIFO read up to the middle of the last page, the test cuts the
// input there and grows it back with zeros, which the rest of the write then takes. The run must
// not end at status 0 with those zeros.
TEST(Surroundings, AnInputChangedWhileItsLastRunsAreWrittenFromItsMappingEndsTheRun) {
  const TempDir dir("folvex-changed-last");
  DviBuilder b;
  b.preamble();
  for (int k = 1; k <= 3; ++k) {
    b.bop({k}).setChars("page").eop();
  }
  b.bop({4}).special(std::string(1 << 20, 'x'), 4).eop();
  const DviFixture f = b.finish();
  const Bytes input = f.bytes();
  ASSERT_LT(input.size(), DviWriter::kBufferSize);
  const std::string path = dir / "in.dvi";
  writeFile(path, input);
  const Bytes reference = referenceOutput(dir, path);
  ageFile(path);
  FifoRun run(dir);
  ASSERT_TRUE(run.started()) << "no output within a minute";
  // A quarter into the special: far more than a FIFO holds is still to be written.
  const std::size_t cut = f.bopAt(4) + kBopLength + (1 << 18);
  run.readUpTo(cut - 4096);
  // Time for the write to fill the FIFO again and wait: the change comes between two copies.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::resize_file(path, cut);
  fs::resize_file(path, input.size());
  const ProcessResult& r = run.finish();
  const Bytes& output = run.output();
  // The write goes on as the test reads: where it takes a page between the cut and the growth,
  // the input lost bytes under it. A build that copies every byte as it reads it has read all
  // of them before the change, and its output is whole.
  if (r.status == 0) {
    EXPECT_TRUE(output == reference) << "status 0 with an output of no state of the input";
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.errors == "! input file changed during the run\n" ||
                r.errors == "! unexpected eof on DVI file\n")
        << r.errors;
  }
}

// Opening a link to a file that does not exist yet makes that file, as any program that writes a
// named file does; a link that a later name replaces is never followed.
TEST(Surroundings, AnOutputLinkToAFileYetToBeMadeIsWritten) {
  const TempDir dir("folvex-dangling");
  writeFile(dir / "in.dvi", simplePages(2).bytes());
  const Bytes reference = referenceOutput(dir, dir / "in.dvi");
  fs::create_directory(dir / "sub");
  fs::create_symlink("sub/target.dvi", dir / "link.dvi");
  fs::create_symlink("sub/replaced.dvi", dir / "early.dvi");
  fs::create_symlink("nowhere/target.dvi", dir / "lost.dvi");

  ProcessResult r = runFolvex({"-q", "in.dvi", "early.dvi", "link.dvi"}, "", dir.str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(readFile(dir / "sub/target.dvi") == reference);
  EXPECT_FALSE(fs::exists(dir / "sub/replaced.dvi"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.dvi"));

  // A link into a directory that does not exist cannot be written.
  r = runFolvex({"-q", "in.dvi", "lost.dvi"}, "", dir.str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "! can't open output file\n");
}

// Every memory limit, from below the one at which the program can be started at all to one that
// lets it finish, in steps fine enough to stop it at each of its allocations: it ends with 0, or
// with 1 and a "!" line last. Below the starting limit nothing of ours runs: a dynamic loader
// refuses in its own words (status 127), or the kernel's exec runs out of room past the point of
// no return and kills the process with SIGSEGV, before a byte of output.
TEST(Surroundings, EveryMemoryLimitEndsWithAMessageOrAFinishedRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#elif FOLVEX_EMULATED
  GTEST_SKIP() << "under an emulator the limit measures the emulator";
#else
  const TempDir dir("folvex-memory");
  DviBuilder b;
  b.preamble();
  for (int k = 0; k < 65535; ++k) {
    b.bop({k}).eop();
  }
  writeFile(dir / "many.dvi", b.finish().bytes());
  writeFile(dir / "small.dvi", simplePages(3).bytes());
  const std::vector<std::vector<std::string> > commands = {
      {"-q", "small.dvi", "out.dvi"},
      {"-q", "-m", "4:0,1,2,3(1in,1in)", "many.dvi", "out.dvi"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[args.size() - 2]);
    bool started = false;
    int messages = 0;
    int finished = 0;
    for (int limit = 600; limit <= 12000; limit += limit < 8000 ? 20 : 1000) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit));
      const std::string shell = "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"";
      std::vector<std::string> shellArgs = {"-c", shell, FOLVEX_BINARY};
      shellArgs.insert(shellArgs.end(), args.begin(), args.end());
      fs::remove(dir / "out.dvi");
      const ProcessResult r = runProgram("sh", shellArgs, "", dir.str());
      const bool loaderRefused = r.status == 127 && r.errors.rfind('!', 0) != 0;
      const bool execFailed = r.status == 128 + SIGSEGV && r.errors.empty() && r.output.empty() &&
                              !fs::exists(dir / "out.dvi");
      if (loaderRefused || execFailed) {
        EXPECT_FALSE(started) << "the program could not start above a limit it ran at";
        continue;
      }
      started = true;
      if (r.status == 0) {
        ++finished;
        continue;
      }
      ASSERT_EQ(r.status, 1) << r.errors;
      const std::size_t last = r.errors.rfind('\n', r.errors.size() - 2);
      const std::string lastLine = r.errors.substr(last == std::string::npos ? 0 : last + 1);
      EXPECT_EQ(lastLine.rfind('!', 0), 0U) << r.errors;
      ++messages;
    }
    EXPECT_GT(messages, 0) << "no limit stopped the program: the range is too high";
    EXPECT_GT(finished, 0) << "no limit let the program finish: the range is too low";
  }
#endif
}

// Whether a helper thread can be had must not decide how a run under a memory limit ends: on a
// large input the page tables are filled in by two threads and the pages walked by helpers, but
// only where there are two processors, and not under a limit that leaves too little room for
// what they hold. Each limit, from one that stops the run to one that lets it finish, ends alike
// on one processor and on all of them.
TEST(Surroundings, AMemoryLimitEndsAlikeOnOneProcessorAndOnSeveral) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#elif FOLVEX_EMULATED
  GTEST_SKIP() << "under an emulator the limit measures the emulator";
#else
  cpu_set_t cpus;
  if (findOnPath("taskset").empty() || sched_getaffinity(0, sizeof cpus, &cpus) != 0 ||
      CPU_COUNT(&cpus) < 2) {
    GTEST_SKIP() << "needs taskset and two processors";
  }
  std::size_t firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &cpus)) {
    ++firstCpu;
  }
  const TempDir dir("folvex-memory-cpus");
  // 20 MB in pages of 4 KB: large enough for both helper threads.
  DviBuilder b;
  b.preamble();
  for (int k = 0; k < 5000; ++k) {
    b.bop({k});
    for (int r = 0; r < 450; ++r) {
      b.setRule(r, k);
    }
    b.eop();
  }
  writeFile(dir / "large.dvi", b.finish().bytes());
  int finished = 0;
  int stopped = 0;
  for (int limit = 1024; limit <= 48 << 10; limit += 512) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    std::string outcomes[2];
    for (const bool oneProcessor : {true, false}) {
      // taskset first: under the limit it could not start.
      const std::string shell = "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"";
      std::vector<std::string> args = {"-c", shell, FOLVEX_BINARY, "-q", "large.dvi", "out.dvi"};
      std::string program = "sh";
      if (oneProcessor) {
        args.insert(args.begin(), {"-c", std::to_string(firstCpu), "sh"});
        program = "taskset";
      }
      const ProcessResult r = runProgram(program, args, "", dir.str());
      outcomes[oneProcessor ? 0 : 1] = std::to_string(r.status) + " " + r.errors;
      if (!oneProcessor) {
        (r.status == 0 ? finished : stopped) += 1;
      }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << "one processor, then all";
  }
  EXPECT_GT(finished, 0) << "no limit let the program finish: the range is too low";
  EXPECT_GT(stopped, 0) << "no limit stopped the program: the range is too high";
#endif
}

// A special whose length runs to hundreds of megabytes, past the end of the file, and one that
// lies whole in a file far larger than the memory allowed, in files that the lowest limits leave
// no room to map: under limits that let the same pages without the special through, each run
// ends as it ends without a limit, the page that holds the special only
// looked at for its colours (-i 3) as well as copied. Where the file cannot be mapped, it is read
// in blocks, and a special is read a window at a time, whatever its length.
TEST(Surroundings, AHugeSpecialTakesNoMemoryByItsLength) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#elif FOLVEX_EMULATED
  GTEST_SKIP() << "under an emulator the limit measures the emulator";
#else
  const TempDir dir("folvex-huge-special");
  const auto pages = [](const std::function<void(DviBuilder&)>& second) {
    DviBuilder b;
    b.preamble().defineFont(0, "cmr10");
    b.bop({1}).fnt(0).setChars("one").special("color push rgb 1 0 0").eop();
    b.bop({2}).fnt(0).setChars("two");
    second(b);
    b.eop();
    b.bop({3}).fnt(0).setChars("three").special("color pop").eop();
    // 6 MB more, which cannot be mapped under these limits: the input is read in blocks.
    for (int k = 4; k < 1500; ++k) {
      b.bop({k});
      for (int r = 0; r < 450; ++r) {
        b.setRule(r, k);
      }
      b.eop();
    }
    return b.finish();
  };
  // Past the end: an xxx4 of 520 MB, then a few bytes and the page's end.
  writeFile(dir / "cut.dvi", pages([](DviBuilder& b) {
                               b.raw(Bytes{op::xxx4, 0x1F, 0, 0, 0}).setChars("x");
                             }).bytes());
  // Whole: a colour 24 MB long, pushed on the second page and popped on the third.
  writeFile(dir / "long.dvi", pages([](DviBuilder& b) {
                                b.special("color push " + std::string(24 << 20, 'x'), 4);
                              }).bytes());
  const auto limitedArgs = [](int limit, const std::vector<std::string>& args) {
    const std::string shell = "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"";
    std::vector<std::string> shellArgs = {"-c", shell, FOLVEX_BINARY};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return shellArgs;
  };
  // The two lowest limits under which the same pages without the special go through: a build
  // linked to shared libraries leaves the run a few megabytes less of each.
  writeFile(dir / "plain.dvi", pages([](DviBuilder&) {}).bytes());
  std::vector<int> limits;
  for (const int limit : {5000, 8000, 11000, 14000}) {
    const ProcessResult plain =
        runProgram("sh", limitedArgs(limit, {"-q", "-r", "plain.dvi", "out.dvi"}), "", dir.str());
    if (plain.status == 0 && limits.size() < 2) {
      limits.push_back(limit);
    }
  }
  ASSERT_FALSE(limits.empty()) << "no limit lets the pages without the special through";
  for (const char* file : {"cut.dvi", "long.dvi"}) {
    for (const std::vector<std::string>& layout :
         std::vector<std::vector<std::string> >{{"-i", "3"}, {"-i", "1499"}, {"-r"}, {}}) {
      std::vector<std::string> args = {"-q"};
      args.insert(args.end(), layout.begin(), layout.end());
      args.insert(args.end(), {file, "out.dvi"});
      SCOPED_TRACE(std::string(file) + (layout.empty() ? "" : " " + layout[0]));
      fs::remove(dir / "out.dvi");
      const ProcessResult free = runProgram(FOLVEX_BINARY, args, "", dir.str());
      const Bytes freeOutput = readFile(dir / "out.dvi");
      for (const int limit : limits) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        fs::remove(dir / "out.dvi");
        const ProcessResult limited = runProgram("sh", limitedArgs(limit, args), "", dir.str());
        EXPECT_EQ(limited.status, free.status) << limited.errors;
        EXPECT_EQ(limited.errors, free.errors);
        EXPECT_TRUE(readFile(dir / "out.dvi") == freeOutput);
      }
    }
  }
#endif
}

}  // namespace
}  // namespace folvex::test
